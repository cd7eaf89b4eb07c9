// SPDX-License-Identifier: GPL-2.0-or-later
// Where the toolkit may load its plugins from.
#include "app/PluginFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QResource>
#include <QStringList>

#include <cstddef>
#include <utility>

// resources/qt/qt.conf in rcc's binary form (generated at build time).
extern const unsigned char lumiloop_qt_conf_rcc[];
extern const std::size_t lumiloop_qt_conf_rcc_size;

namespace PluginFolders {

namespace {

QStringList& allowedFolders()
{
    static QStringList folders;
    return folders;
}

}  // namespace

void restrict(const std::string& executableFolder)
{
    const QString own = QDir(QString::fromStdString(executableFolder)).canonicalPath();
    const auto inOwnFolder = [&own](const QString& canonical) {
        return !own.isEmpty() && (canonical == own || canonical.startsWith(own + QLatin1Char('/')));
    };

    // Qt's installed folders, as Qt was built with them: before the application object exists
    // Qt reads no qt.conf from the executable's folder, and the built-in one is not registered yet.
    // The built-in one names them, so that they stay the same once the application object exists
    // (when Qt would otherwise read a qt.conf from the show's folder).
    static const std::pair<const char*, QLibraryInfo::LibraryPath> kPaths[] = {
        {"LUMILOOP_QT_PREFIX", QLibraryInfo::PrefixPath},
        {"LUMILOOP_QT_LIBRARIES", QLibraryInfo::LibrariesPath},
        {"LUMILOOP_QT_LIBRARYEXECUTABLES", QLibraryInfo::LibraryExecutablesPath},
        {"LUMILOOP_QT_BINARIES", QLibraryInfo::BinariesPath},
        {"LUMILOOP_QT_PLUGINS", QLibraryInfo::PluginsPath},
        {"LUMILOOP_QT_QMLIMPORTS", QLibraryInfo::QmlImportsPath},
        {"LUMILOOP_QT_ARCHDATA", QLibraryInfo::ArchDataPath},
        {"LUMILOOP_QT_DATA", QLibraryInfo::DataPath},
        {"LUMILOOP_QT_TRANSLATIONS", QLibraryInfo::TranslationsPath},
        {"LUMILOOP_QT_SETTINGS", QLibraryInfo::SettingsPath},
    };
    for (const auto& [name, path] : kPaths) qputenv(name, QFile::encodeName(QLibraryInfo::path(path)));

    QStringList folders;
    const auto add = [&folders](const QString& canonical) {
        if (!canonical.isEmpty() && !folders.contains(canonical)) folders.append(canonical);
    };
    add(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath());
    // Folders the environment names (a foreign architecture's root under qemu, say), as Qt takes
    // them, but only absolute ones: a relative one would depend on the working folder.
    const QStringList named = qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : named) {
        if (QDir::isRelativePath(folder)) continue;
        const QString canonical = QDir(folder).canonicalPath();
        if (!inOwnFolder(canonical)) add(canonical);
    }

    QResource::registerResource(lumiloop_qt_conf_rcc);

    // Qt adds the executable's folder to its list when the application object is made, and keeps
    // what was set here only as changes to the list it had: a folder that was on that list and is
    // not on the one set here is taken off the new list too. So the executable's folder goes on
    // the list first (through QT_PLUGIN_PATH, the one way in before the application object
    // exists), and the list set here leaves it out.
    if (!own.isEmpty()) {
        const QByteArray named = qgetenv("QT_PLUGIN_PATH");
        const bool wasSet = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(own));
        (void)QCoreApplication::libraryPaths();
        if (wasSet)
            qputenv("QT_PLUGIN_PATH", named);
        else
            qunsetenv("QT_PLUGIN_PATH");
    }
    allowedFolders() = folders;
    QCoreApplication::setLibraryPaths(folders);
}

void restrictAgain()
{
    QCoreApplication::setLibraryPaths(allowedFolders());
}

}  // namespace PluginFolders
