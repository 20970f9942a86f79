#pragma once
// The X CLIPBOARD as the applications on a person's desktop use it: one that copies
// (it owns the selection and answers for each format it offers) and one that pastes
// (it asks the owner for a format and takes the answer, in pieces when it is large).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sk::e2e {

// A copying application of the journey's own: an X client with a window of its
// own and a thread that answers pasters, as a text editor or an image viewer does.
class Copier {
 public:
  // None when the display does not open.
  static std::unique_ptr<Copier> open(const std::string& display);
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Copies: takes CLIPBOARD offering each format (its target's name) with its bytes.
  // Why it failed, or empty.
  std::string copy(std::map<std::string, std::string> formats);
  // Copies these local files as a file manager here does: a text/uri-list and the
  // x-special/gnome-copied-files list. Why it failed, or empty.
  std::string copy_files(const std::vector<std::string>& paths);

  struct Impl;

 private:
  explicit Copier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Pasted {
  std::string type;  // the answer's type, as the owner named it
  std::string bytes;
};

// What a pasting application gets for this format from the display's CLIPBOARD:
// none when nobody owns it, the owner refuses the format or stops answering.
std::optional<Pasted> paste(const std::string& display, const std::string& format);
// Waits for the display's CLIPBOARD to paste `text` as UTF8_STRING, byte for byte, as the
// text copied on Alder arrives on Birch (defined beside the clipboard journey). Why it did
// not, or empty.
std::string text_pastes(const std::string& display, const std::string& text);
// The formats the owner of the display's CLIPBOARD offers (its TARGETS), by name.
std::vector<std::string> offered(const std::string& display);

// The local paths of a text/uri-list, one file:// URI a line; lines of other kinds
// are left out.
std::vector<std::string> paths_of_uri_list(const std::string& list);
// A text/uri-list naming these local paths.
std::string uri_list_of(const std::vector<std::string>& paths);

}  // namespace sk::e2e
