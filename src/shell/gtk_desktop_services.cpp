#include "shell/gtk_desktop_services.h"

#include <gtk/gtk.h>

#include <string>

namespace omra {

namespace {

using TextDone = UniqueFunction<void(std::string)>;
using RemovalDone = UniqueFunction<void(bool)>;

// The text the clipboard hands out while this process owns it.
void provideText(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->c_str(), static_cast<gint>(text->size()));
}

void forgetText(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

// A Wayland clipboard belongs to a seat; a compositor without one (a
// headless or kiosk session) has no clipboard, and GTK crashes if asked.
bool clipboardReachable() {
  GdkDisplay* display = gdk_display_get_default();
  return display && gdk_display_get_default_seat(display);
}

}  // namespace

GtkDesktopServices::GtkDesktopServices(WebKitWebView* view) : view_(view) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

GtkDesktopServices::~GtkDesktopServices() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkDesktopServices::readClipboardText(TextDone done) {
  if (!clipboardReachable()) {
    done(std::string());
    return;
  }
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        auto* pending = static_cast<TextDone*>(data);
        (*pending)(text ? std::string(text) : std::string());
        delete pending;
      },
      new TextDone(std::move(done)));
}

bool GtkDesktopServices::writeClipboardText(const std::string& text) {
  if (!clipboardReachable()) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // The clipboard owns the copy from here: it frees it when it lets go.
  auto* copy = new std::string(text);
  const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provideText,
                                                     forgetText, copy);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete copy;
    return false;
  }
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // a clipboard manager may keep it after exit
  return true;
}

void GtkDesktopServices::removeLocalAndSessionStorage(RemovalDone done) {
  if (!view_) {
    done(false);
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view_);
  const auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
                                                         WEBKIT_WEBSITE_DATA_SESSION_STORAGE);
  // A time span of 0 clears everything, whenever it was modified.
  webkit_website_data_manager_clear(
      manager, types, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<RemovalDone*>(data);
        GError* error = nullptr;
        const gboolean cleared =
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        (*pending)(cleared == TRUE);
        delete pending;
      },
      new RemovalDone(std::move(done)));
}

}  // namespace omra
