/*
 * A function-local static fills the addresses from build macros once, on the first call; later
 * calls share the same object.
 */
#include "commands/maker_addresses.h"

namespace kestro {

const MakerAddresses& makerAddresses() {
  static const MakerAddresses addresses{
      KESTRO_MAKER_LATEST_VERSION_URL, KESTRO_MAKER_UPDATE_PAGE_URL, KESTRO_MAKER_HOME_PAGE_URL,
      KESTRO_MAKER_GROUP_PAGE_URL,     KESTRO_MAKER_CONTACT_ADDRESS,
  };
  return addresses;
}

}  // namespace kestro
