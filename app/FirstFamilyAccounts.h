#pragma once
#include "app/KZ47Control.h"

namespace skyhop {

// The accounts (users, passwords, AES keys) the main controller hands to the first-family
// controller it creates. Defaults are the modules' own; tests and start-up code may replace them
// before the controller is created. Never logged.
KZ47Accounts& firstFamilyAccounts();

}  // namespace skyhop
