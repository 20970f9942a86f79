// Sections still to come: drawn as empty cards until they are built.
#include "app/gui/settings_sections.h"

namespace sk::ui::sections {



void clipboard(Ui&, SettingsFrame&) {}
void clipboard_history(Ui&, SettingsFrame&) {}
void connection_history(Ui&, SettingsFrame&) {}
void screen_sharing(Ui&, SettingsFrame&) {}
void screens_from_others(Ui&, SettingsFrame&) {}
void network(Ui&, SettingsFrame&) {}
void internet(Ui&, SettingsFrame&) {}
void port_forwards(Ui&, SettingsFrame&) {}
void update(Ui&, SettingsFrame&) {}
void application(Ui&, SettingsFrame&) {}
void help(Ui&, SettingsFrame&) {}

}  // namespace sk::ui::sections
