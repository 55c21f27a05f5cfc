#include "supervisor/supervisor_desktop_services.h"

#include <gtk/gtk.h>

#include <string>

#include "window_link/window_messages.h"

namespace omra {

namespace {

using TextDone = UniqueFunction<void(std::string)>;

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

SupervisorDesktopServices::~SupervisorDesktopServices() { windowGone(); }

void SupervisorDesktopServices::readClipboardText(TextDone done) {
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

bool SupervisorDesktopServices::writeClipboardText(const std::string& text) {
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

void SupervisorDesktopServices::removeLocalAndSessionStorage(UniqueFunction<void(bool)> done) {
  if (!window_.running()) {
    done(false);
    return;
  }
  const int64_t id = nextRemoval_++;
  removals_.emplace(id, std::move(done));
  window_.send(Json{{"type", window_link::kClearStorage}, {"id", id}});
}

void SupervisorDesktopServices::storageCleared(const Json& message) {
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  auto it = removals_.find(id->get<int64_t>());
  if (it == removals_.end()) return;
  auto done = std::move(it->second);
  removals_.erase(it);
  const auto ok = message.find("ok");
  done(ok != message.end() && ok->is_boolean() && ok->get<bool>());
}

void SupervisorDesktopServices::windowGone() {
  auto waiting = std::move(removals_);
  removals_.clear();
  for (auto& [id, done] : waiting) done(false);
}

}  // namespace omra
