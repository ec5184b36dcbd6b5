/*
 * Returns one KZ47Accounts, built on the first call, by reference so callers can replace it in
 * place.
 */
#include "app/FirstFamilyAccounts.h"

namespace skyhop {

KZ47Accounts& firstFamilyAccounts() {
  static KZ47Accounts accounts;
  return accounts;
}

}  // namespace skyhop
