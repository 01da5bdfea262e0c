#include "gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <initializer_list>
#include <utility>

namespace tl::desktop::platform {
namespace {

// Runs a modal message box; answers the index of the pressed button, or -1 when closed.
int run(GtkMessageType type, const std::string& text, std::initializer_list<const char*> buttons) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  int index = 0;
  for (const char* label : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), label, index++);
  // As with native message boxes elsewhere, the first button is the default one.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response >= 0 ? response : -1;
}

}  // namespace

void GtkDialogs::tell(startup::Level level, const std::string& text) {
  run(level == startup::Level::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, text, {"OK"});
}

startup::Answer GtkDialogs::ask_unreadable(const std::string& detail) {
  switch (run(GTK_MESSAGE_WARNING, startup::unreadable_text(detail),
              {"Try again", "Quit", "Start fresh"})) {
    case 0:
      return startup::Answer::try_again;
    case 2:
      return startup::Answer::start_fresh;
    default:
      return startup::Answer::quit;
  }
}

bool GtkDialogs::ask_plain_file(const std::string& reason) {
  return run(GTK_MESSAGE_WARNING, startup::plain_file_text(reason), {"Continue anyway", "Quit"}) ==
         0;
}

}  // namespace tl::desktop::platform
