#include "tools/sk-codec/window_modes.h"

#include <cstdio>
#include <vector>

#include "core/history/history.h"
#include "core/json/codec.h"
#include "core/status/status.h"
#include "core/config/document.h"
#include "core/view/settings_tree.h"
#include "core/view/view.h"
#include "tools/sk-codec/message_modes.h"

namespace sk::codec {
namespace {

template <typename T>
int rewrite(const std::string& input) {
  auto parsed = json::parse<T>(input);
  if (!parsed) return error(parsed.error().to_string());
  return line(json::to_string(*parsed));
}

}  // namespace

bool window_mode(std::string_view mode, const std::string& input, int& status) {
  if (mode == "status") {
    status = rewrite<ui::Status>(input);
  } else if (mode == "view") {
    status = rewrite<ui::View>(input);
  } else if (mode == "rows") {
    status = rewrite<std::vector<ui::Row>>(input);
  } else if (mode == "engine") {
    status = rewrite<ui::Engine>(input);
  } else if (mode == "facts") {
    status = rewrite<ui::Facts>(input);
  } else if (mode == "account") {
    status = rewrite<ui::Account>(input);
  } else if (mode == "history") {
    status = rewrite<history::Log>(input);
  } else if (mode == "settings-tree") {
    auto config = config::parse_config_json(input);
    if (!config) {
      status = error(config.error().to_string());
    } else {
      auto tree = ipc::config_to_value(*config);
      status = tree ? line(json::to_string(json::Value(std::move(*tree)))) : error(tree.error().to_string());
    }
  } else if (mode == "fresh-status") {
    status = line(ui::status_to_json(ui::new_status()));
  } else {
    return false;
  }
  return true;
}

}  // namespace sk::codec
