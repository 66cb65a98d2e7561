#pragma once
// What every request handler of one service run shares. Owned by MailService; handlers on
// the server's worker threads only read it (the store, fault injector and login throttle lock
// for themselves).

#include "mailservice/fault_injector.h"
#include "mailservice/login_throttle.h"
#include "mailservice/mail_store.h"
#include "mailservice/service_settings.h"

namespace kestro::mailservice {

struct ServiceContext {
  ServiceSettings settings;
  MailStore& store;
  FaultInjector& faults;
  int httpsPort = 0;  // the port actually bound
  LoginThrottle throttle;
};

}  // namespace kestro::mailservice
