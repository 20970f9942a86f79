#include "core/hotkeys/pairing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base/encoding.h"
#include "core/util/sha256.h"

namespace sk::pairing {
namespace {

// Every computer must hold the same table in the same order: changing it makes
// two computers show different words for the same pair.
constexpr std::array<std::string_view, 256> kWords = {
    "able", "acid", "acre", "actor", "adapt", "admit", "adobe", "after", "agent", "agile", "aisle", "alarm",
    "album", "alert", "algae", "alley", "alpha", "amber", "amble", "ample", "anchor", "angle", "ankle",
    "apple", "apron", "arbor", "arena", "armor", "arrow", "aspen", "atlas", "attic", "autumn", "awake",
    "badge", "bagel", "baker", "bamboo", "banjo", "barley", "barn", "basil", "basket", "beach", "beacon",
    "beaver", "berry", "bison", "blanket", "blossom", "bonnet", "border", "bottle", "bounce", "branch",
    "brave", "bread", "breeze", "brick", "bridge", "brook", "brush", "bubble", "bucket", "buffalo", "bugle",
    "bundle", "butter", "cabin", "cactus", "camel", "candle", "canoe", "canyon", "carbon", "carpet", "carrot",
    "castle", "cedar", "cello", "chalk", "cherry", "chess", "chimney", "cider", "cinder", "circle", "citrus",
    "clover", "cobalt", "cocoa", "comet", "coral", "cotton", "cradle", "crane", "crayon", "cricket",
    "crystal", "daisy", "dancer", "delta", "denim", "desert", "dial", "diamond", "dinner", "dolphin",
    "donkey", "dragon", "drum", "eagle", "easel", "echo", "eclipse", "elbow", "ember", "emerald", "engine",
    "fable", "falcon", "feather", "fennel", "fern", "fiddle", "finch", "flame", "flute", "forest", "fossil",
    "fountain", "fox", "garden", "garlic", "gecko", "ginger", "glacier", "globe", "goose", "granite", "grape",
    "gravel", "guitar", "hammer", "harbor", "harvest", "hazel", "helmet", "heron", "hollow", "honey", "hoop",
    "horizon", "husky", "igloo", "indigo", "island", "ivory", "jacket", "jasmine", "jelly", "jewel",
    "juniper", "kayak", "kettle", "kiwi", "koala", "ladder", "lagoon", "lantern", "lemon", "lilac", "linen",
    "lizard", "lobster", "locket", "lotus", "magnet", "mango", "maple", "marble", "meadow", "melon", "meteor",
    "mint", "mirror", "mitten", "monkey", "mosaic", "muffin", "mural", "nectar", "needle", "nickel", "noodle",
    "nutmeg", "oasis", "ocean", "olive", "onion", "orbit", "orchid", "otter", "oyster", "paddle", "panda",
    "paper", "parrot", "peach", "pebble", "pepper", "piano", "pickle", "pigeon", "pillow", "pine", "planet",
    "plum", "pocket", "poppy", "puzzle", "quartz", "quill", "rabbit", "radish", "raven", "ribbon", "river",
    "robin", "rocket", "saddle", "salmon", "sandal", "satin", "scarf", "shell", "silver", "sketch", "sparrow",
    "spider", "spruce", "squash", "stable", "tango", "teapot", "thistle", "thunder", "tiger", "tomato",
    "topaz", "tulip", "turnip", "velvet", "violin", "walnut", "willow",
};

// Hashed ahead of the ids so the words belong to this use of the hash alone.
constexpr char kLabel[27] = "skerrivale pairing words 1";

// A computer id stands for its 32 key bytes; anything else for its own text.
std::string id_bytes(std::string_view id) {
  if (id.size() == 64) {
    if (auto b = encoding::from_hex_lower(id)) return std::string(b->begin(), b->end());
  }
  return std::string(id);
}

void add_sized(util::Sha256& h, const std::string& bytes) {
  auto n = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  h.update(std::span<const std::uint8_t>(len, 4));
  h.update(bytes);
}

}  // namespace

std::span<const std::string_view> word_table() { return kWords; }

std::string pairing_words_text(std::string_view a, std::string_view b) {
  std::string x = id_bytes(a), y = id_bytes(b);
  // Unsigned byte order, shorter first on a common prefix: the same pair gives
  // the same words on both sides.
  if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), [](char l, char r) {
        return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
      }))
    std::swap(x, y);
  util::Sha256 h;
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kLabel), sizeof kLabel));
  add_sized(h, x);
  add_sized(h, y);
  auto d = h.finish();
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += ' ';
    out += kWords[d[i]];
  }
  return out;
}

}  // namespace sk::pairing
