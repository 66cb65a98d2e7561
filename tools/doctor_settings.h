#pragma once
// The doctor's settings in the program's configuration store (kestro.ini).

#include <chrono>

#include "ostrel/configger.h"
#include "tools/fs_doctor.h"

namespace kestro {

// Section "doctor", key "settleminutes": how old the newest part of data must be before
// the doctor restores or trashes it (FsDoctorOptions::settleTime). A whole number of
// minutes from 0 to 10080; anything else, or no value, gives DEFAULT_SETTLE_TIME, the
// safer choice.
std::chrono::seconds doctorSettleTime(const Configger& store);

// Section "doctor", key "confirmseconds": how long after the analysis the doctor looks
// again at what it is to restore (FsDoctorOptions::confirmDelay). A whole number of
// seconds from 0 to 600; anything else, or no value, gives DEFAULT_CONFIRM_DELAY.
std::chrono::seconds doctorConfirmDelay(const Configger& store);

// Both settings as doctor options.
FsDoctorOptions doctorOptionsFrom(const Configger& store);

}  // namespace kestro
