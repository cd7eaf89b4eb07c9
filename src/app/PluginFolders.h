// SPDX-License-Identifier: GPL-2.0-or-later
// Where the toolkit may load its plugins from.
#pragma once

#include <string>

namespace PluginFolders {

// Before the application object exists: the toolkit loads plugins (platforms, image formats,
// styles, platform themes, ...) only from its installed plugin folder and from the absolute
// folders QT_PLUGIN_PATH names, never from `executableFolder` or below it. By default Qt also
// looks in the executable's own folder, which here is the show's folder: whoever can write
// there (a sync, a shared drive, a stick's copy) could otherwise have the player load a library
// of theirs.
void restrict(const std::string& executableFolder);
// Once the application object exists: the same folders again (Qt has made its list afresh).
void restrictAgain();

}  // namespace PluginFolders
