#pragma once
// Another application on a display, for clipboard tests: it owns CLIPBOARD with
// whatever targets and types a test gives it, or converts like a paster.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sk::x11::testing {

class ClipboardApp {
 public:
  struct Item {
    std::string type;
    std::string data;
    std::size_t piece = 0;  // when set, sent by INCR in pieces of this many bytes
    bool refused = false;   // answered with no property, as an owner that will not give it
  };

  explicit ClipboardApp(const std::string& display);
  ~ClipboardApp();

  // Takes the selection; answers only while answering is set. An item for
  // TARGETS takes the place of the list made from the others.
  void own(std::map<std::string, Item> items, bool answering = true);
  // What a paster gets for target: the type's name and the bytes, or nothing.
  std::optional<Item> convert(const std::string& target);
  std::vector<std::string> targets();
  // Bytes written so far in pieces, to every paster.
  std::size_t sent_in_pieces() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::x11::testing
