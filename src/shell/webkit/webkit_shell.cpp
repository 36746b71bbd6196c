/*
 * Implements the window shell for the GTK and WebKit desktop window. Events become a script call
 * on the page's bridge, queued for the main thread. Dialogs and the maximised query run there
 * through runOnMain and wait, while notifications, theme, clipboard, minimise, maximise and quit
 * are only queued. ended_ is shared by all of them: queued work checks it before touching the
 * window, and waiting callers stop waiting once it is set.
 */
#include "shell/webkit/webkit_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/open_external.h"
#include "shell/webkit/main_thread.h"

namespace varnix {

namespace {

constexpr const char* kEndedText = "Das Fenster wird geschlossen.";

}  // namespace

std::string eventScript(const std::string& name, const nlohmann::ordered_json& payload) {
  const auto replace = nlohmann::ordered_json::error_handler_t::replace;
  // The guard makes the script do nothing while the page has no bridge yet; name and payload go in
  // as JSON literals, and invalid UTF-8 is replaced instead of throwing.
  return "window.__varnixShell&&window.__varnixShell.event(" + nlohmann::ordered_json(name).dump(-1, ' ', false, replace) +
         "," + payload.dump(-1, ' ', false, replace) + ");";
}

void WebkitShell::runScript(const std::string& script) {
  // Checked on the main thread when the script runs, since end may have come after Emit queued it;
  // no callback is passed, so the script's result is dropped.
  if (ended_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebkitShell::Emit(const std::string& name, const nlohmann::ordered_json& payload) {
  // Sent with and without the backend's lock held: never wait here.
  postToMain([this, script = eventScript(name, payload)] { runScript(script); });
}

Result<std::string> WebkitShell::choosePath(bool save, const std::string& title, const std::string& start,
                                            const std::string& name, const std::vector<FileFilter>& filters) {
  // Held by a shared pointer, with all arguments copied into the lambda, because runOnMain can
  // return false while the dialog still runs later and writes the result.
  auto chosen = std::make_shared<std::string>();
  const bool ran = runOnMain(
      [this, chosen, save, title, start, name, filters] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), window_, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
            "_Abbrechen", GTK_RESPONSE_CANCEL, save ? "_Speichern" : "_Auswählen", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (save) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          gtk_file_chooser_set_current_name(chooser, name.c_str());
        }
        if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
        for (const FileFilter& f : filters) {
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.Name.c_str());
          gtk_file_filter_add_pattern(filter, f.Pattern.c_str());
          gtk_file_chooser_add_filter(chooser, filter);
        }
        // Cancelling or closing the dialog leaves chosen empty, so the caller gets an empty path
        // rather than a failure.
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          if (char* file = gtk_file_chooser_get_filename(chooser)) {
            *chosen = file;
            g_free(file);
          }
        }
        gtk_widget_destroy(dialog);
      },
      ended_);
  if (!ran) return fail(kEndedText);
  return *chosen;
}

void WebkitShell::answerNextFolder(std::string folder) {
  std::lock_guard lock(mu_);
  nextFolder_ = std::move(folder);
}

Result<std::string> WebkitShell::ChooseFolder(const std::string& title, const std::string& start) {
  {
    std::lock_guard lock(mu_);
    // exchange empties the stored folder, so only one dialog is answered with it and later ones
    // ask.
    if (!nextFolder_.empty()) return std::exchange(nextFolder_, std::string());
  }
  return choosePath(false, title, start, "", {});
}

Result<std::string> WebkitShell::ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                                const std::vector<FileFilter>& filters) {
  return choosePath(true, title, "", defaultName, filters);
}

Result<bool> WebkitShell::AskYesNo(const std::string& title, const std::string& text) {
  auto yes = std::make_shared<bool>(false);
  const bool ran = runOnMain(
      [this, yes, title, text] {
        GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                                   "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Ja", GTK_RESPONSE_YES, "_Nein", GTK_RESPONSE_NO, nullptr);
        // The default is Nein, so Enter declines.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        *yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
        gtk_widget_destroy(dialog);
      },
      ended_);
  if (!ran) return fail(kEndedText);
  return *yes;
}

Status WebkitShell::InitNotifications() {
  auto ok = std::make_shared<bool>(false);
  runOnMain([this, ok] { *ok = g_application_get_dbus_connection(app_) != nullptr; }, ended_);
  // ok also stays false when the window ended before the check ran, which gives the same failure.
  if (!*ok) return fail("Benachrichtigungen gehen nicht: keine Verbindung zum Sitzungsbus des Desktops.");
  return {};
}

Status WebkitShell::ShowNotification(const std::string& id, const std::string& title, const std::string& body) {
  // Returns success at once; the notification is only sent later, and is skipped after end.
  postToMain([this, id, title, body] {
    if (ended_) return;
    GNotification* note = g_notification_new(title.c_str());
    g_notification_set_body(note, body.c_str());
    g_application_send_notification(app_, id.c_str(), note);
    g_object_unref(note);
  });
  return {};
}

void WebkitShell::SetTheme(WindowTheme theme) {
  // Called with the backend's lock held: only queue.
  postToMain([theme] {
    GtkSettings* settings = gtk_settings_get_default();
    // System resets the property to the desktop's default instead of forcing the light theme.
    if (theme == WindowTheme::System) gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    else g_object_set(settings, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark, nullptr);
  });
}

void WebkitShell::OpenInBrowser(const std::string& address) {
  // Runs on the calling thread; a failure is only printed to stderr.
  if (auto opened = openWebAddress(address); !opened) {
    std::fprintf(stderr, "varnix: Warnung: Adresse nicht geöffnet: %s\n", opened.error().text().c_str());
  }
}

Status WebkitShell::SetClipboard(const std::string& text) {
  postToMain([text] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  });
  return {};
}

bool WebkitShell::IsMaximised() {
  auto maximised = std::make_shared<bool>(false);
  runOnMain([this, maximised] { *maximised = gtk_window_is_maximized(window_); }, ended_);
  // Also false when the window ended before the query ran.
  return *maximised;
}

void WebkitShell::Minimise() {
  postToMain([this] {
    if (!ended_) gtk_window_iconify(window_);
  });
}

void WebkitShell::ToggleMaximise() {
  postToMain([this] {
    if (ended_) return;
    // Decided when the queued call runs, so it flips whatever state the window has at that moment.
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  });
}

void WebkitShell::Quit() {
  // The backend asked to end (an update): no question, the same shutdown as closing.
  postToMain([this] {
    if (!ended_) g_application_quit(app_);
  });
}

}  // namespace varnix
