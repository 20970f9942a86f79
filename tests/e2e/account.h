#pragma once
// Two fresh copies on one account: both sign in through the browser stand-in, find each
// other through the account, share a setting, and one takes the other off the account.

#include <string>

namespace sk::e2e {

struct AccountRun {
  std::string run, pipe;
  std::string service;  // the account service's command line
  std::string browse;   // the browser stand-in
  std::string start_a, start_b;
};

// 0 when every step held.
int account_main(const AccountRun& args);

}  // namespace sk::e2e
