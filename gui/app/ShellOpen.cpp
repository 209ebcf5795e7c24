/*
 * Shows a folder, or a file inside its folder, through the desktop. With GIO built in, a file
 * request goes out as an asynchronous D-Bus call, and its completion callback falls back to
 * xdg-open on the folder when the call fails. Without GIO, a session bus or a file URI, the folder
 * is opened at once.
 */
#include "ShellOpen.h"

#include "GuiFiles.h"
#include "ProcessRunner.h"

#ifdef VEXON_HAVE_GIO
#include <gio/gio.h>
#endif

namespace vexongui {

void ShellOpenFolder(const std::string& folder) {
  if (folder.empty()) return;
  StartDetached({"xdg-open", SafePathArgument(folder)});
}

#ifdef VEXON_HAVE_GIO
namespace {
void OnShowItemsDone(GObject* source, GAsyncResult* res, gpointer data) {
  // The callback owns this string, allocated for the call, and frees it on both outcomes.
  std::string* folder = static_cast<std::string*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    if (error) g_error_free(error);
    ShellOpenFolder(*folder);
  }
  delete folder;
}
}  // namespace
#endif

void ShellShowItem(const std::string& path) {
  if (path.empty()) return;
#ifdef VEXON_HAVE_GIO
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (bus && uri) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    // Without auto-start, a bus name nobody owns gives an error, which leads the callback to the
    // fallback. The floating g_variant_new result is consumed by the call, and the builder by
    // g_variant_new.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, OnShowItemsDone,
                           new std::string(FolderOf(path)));
    g_free(uri);
    g_object_unref(bus);
    return;
  }
  if (error) g_error_free(error);
  if (uri) g_free(uri);
  if (bus) g_object_unref(bus);
#endif
  ShellOpenFolder(FolderOf(path));
}

}  // namespace vexongui
