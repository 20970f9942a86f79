#pragma once
// A journey: one thing a person does in the window, done by clicks, drags, the wheel
// and keys on the displays of running copies of the program, and checked by what the
// person would see or keep. scripts/e2e --journey NAME makes the namespaces, the
// displays and the programs' start lines, and runs sk-journey with them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/person.h"

namespace sk::e2e {

struct JourneyArgs {
  std::string journey;
  std::string run;               // the run's folder: settings in a/, b/ and c/, items and logs beside
  std::string start_a, start_b;  // shell lines that start each program with its window
  std::string display_a, display_b;
  // The third computer, Cedar, on the same network on a first start; empty when not given.
  std::string start_cedar, display_cedar, in_cedar;
  // Shell words that run a command in A's, B's or the third namespace (behind B), with
  // A's or B's display where there is one.
  std::string in_a, in_b, in_c;
  std::string paired;  // where the pairing journey keeps both settings folders for the rest
  std::string tools;   // the build's tools folder (sk-report-service, sk-update-server, ...)
  std::string source;  // the checkout, for the test keys and scripts
  std::string uses;    // where earlier journeys' records of what they used are kept (controls)
};

// The network the script makes: A, B and Cedar on one bridge, the third namespace behind B.
constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";
constexpr const char* kAddressCedar = "10.77.0.3";
constexpr const char* kAddressBehindB = "10.78.0.1";  // B's side of the link to the third
constexpr const char* kAddressC = "10.78.0.2";

class Journey {
 public:
  explicit Journey(JourneyArgs args);
  ~Journey();

  const JourneyArgs& args() const { return args_; }
  Person a, b;
  // Started only by the journeys that use it, from its first-start settings.
  Person c;

  // Opens the displays for XTest. Why it failed, or empty.
  std::string open_displays();
  // Both programs from the settings the pairing journey kept, with these variables
  // before each one's own; done once each window shows the other under Connected.
  std::string start_paired(const std::string& env_a = {}, const std::string& env_b = {});
  // Cedar from the first-start settings the script made, with these variables before
  // its own; done once its window draws.
  std::string start_cedar(const std::string& env = {});
  // Starts only this one from the kept settings.
  std::string start_one(Person& p, const std::string& env = {});
  // A helper program of the journey's own (a server, an X client), from a shell line,
  // ended with the journey. Its output goes to the run's NAME.log.
  Program& spawn(const std::string& name, const std::string& line);
  // A line for the test's output.
  void say(const std::string& line) const;
  // Prints the failure with the windows' last items and the logs; 1.
  int fail(const std::string& why);

 private:
  JourneyArgs args_;
  std::vector<std::unique_ptr<Program>> helpers_;
};

using JourneyBody = std::function<std::string(Journey&)>;

// What a body returns when the machine lacks a tool the journey needs: the journey is
// then skipped (77) with the reason rather than failed.
std::string skipped(const std::string& why);

// Adds a journey under its name; a static of each journey's file calls it.
bool add_journey(const std::string& name, JourneyBody body);

// The variables that have the window picture itself `after` seconds from its first frame
// into the run's shots/, and the wait for that picture, kept there as NAME-PAGE.png.
std::string shot_env(const Person& p, const std::string& page, int after);
std::string keep_shot(const Person& p, const std::string& page);

// Whether the settings file lists this port under open_ports.
bool port_open(const Person& p, int port);
// Types the port under "Open a port" and clicks "Open" until the window lists it and the
// settings file holds it. Why not, or empty.
std::string open_port(Person& p, int port);
// `asker` asks to pair by the control `pair` finds, `other` lets it in under "NAME wants
// to connect", and `asker` allows where it is asked in turn; then each lists the other
// under Connected. Why not, or empty.
std::string pair_by_clicks(Person& asker, Person& other, const std::string& what, const Find& pair);

// Copies every file of one settings folder into another, made if missing.
std::string copy_settings(const std::string& from, const std::string& to);

// The file's lines; none when it is missing.
std::vector<std::string> lines_of(const std::string& path);

// An xdg-open in `folder` standing in for the system's: it writes the number of its
// arguments and each one, a line each, to `record`, whole once it is there. Why it could
// not be made, or empty. `path_first` is the PATH variable that finds it first.
std::string stand_in_xdg_open(const std::string& folder, const std::string& record);
std::string path_first(const std::string& folder);
// Why `record` does not show the stand-in handed `address` alone, or empty.
std::string opened_alone(const std::string& record, const std::string& address);

// After `how` asked Alder's program to quit: why it did not end with 0, or Birch still lists
// it under Connected; empty when it is gone.
std::string quit_by(Journey& j, const std::string& how);

}  // namespace sk::e2e
