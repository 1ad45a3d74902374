/*
 * Runs the page's dialog operations on GTK: a message box, and native open or save file choosers.
 * Each dialog is shown without blocking. The OperationDone callback is moved into a heap
 * PendingDialog or PendingChooser record, which is handed to the dialog's "response" signal. The
 * response handler moves the callback back out, frees the record, releases the dialog and only
 * then answers. Message replies are a quoted button name; chooser replies are a quoted path, an
 * array of paths, or null. Argument errors and unknown operation names are answered at once.
 */
#include <gtk/gtk.h>

#include <utility>

#include "korvanel/bootstrap/shell_operations.h"
#include "operation_args.h"

namespace korvanel::bootstrap {
namespace {

// Heap record carried from dialog_operation to on_message_response, which deletes it on the first
// response it handles.
struct PendingDialog {
  OperationDone done;
  // True only when the buttons option is exactly "Ok"; it decides what a close without a button
  // reports.
  bool ok_only = true;
};

// Maps a GTK response id to the button name sent back to the page. Any other id, such as the one
// for closing the window, goes by ok_only. For example, a "YesNo" box closed from its title bar
// reports "Cancel", while an "Ok" box reports "Ok".
std::string response_name(gint response, bool ok_only) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return "Ok";
    case GTK_RESPONSE_YES:
      return "Yes";
    case GTK_RESPONSE_NO:
      return "No";
    case GTK_RESPONSE_CANCEL:
      return "Cancel";
    default:
      return ok_only ? "Ok" : "Cancel";  // closed without a button
  }
}

// The callback and flag are copied out before the record is deleted, and done runs last, so
// nothing freed here is touched after the reply is sent.
void on_message_response(GtkDialog* dialog, gint response, gpointer raw) {
  auto* pending = static_cast<PendingDialog*>(raw);
  OperationDone done = std::move(pending->done);
  const bool ok_only = pending->ok_only;
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(ops::quoted(response_name(response, ok_only)));
}

// Adds one filter per object in the filters array: "name" becomes its label, and each string in
// "extensions" becomes a glob, so {"name":"Images","extensions":["png","jpg"]} gives *.png and
// *.jpg. A value that is not an array, entries that are not objects, and extensions that are not
// strings are skipped without error. An entry without extensions still adds a filter that has no
// patterns.
void add_filters(GtkFileChooser* chooser, const daw::json::Value* filters) {
  if (filters == nullptr || !filters->is_array()) return;
  for (const daw::json::Value& entry : filters->items()) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (const daw::json::Value* label = entry.find("name"); label && label->is_string()) {
      gtk_file_filter_set_name(filter, std::string(label->as_string()).c_str());
    }
    if (const daw::json::Value* extensions = entry.find("extensions");
        extensions && extensions->is_array()) {
      for (const daw::json::Value& extension : extensions->items()) {
        if (!extension.is_string()) continue;
        const std::string pattern = "*." + std::string(extension.as_string());
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// JSON value for one chosen file: its quoted local path, or null when g_file_get_path finds no
// local path for it.
std::string file_json(GFile* file) {
  gchar* path = g_file_get_path(file);
  std::string out = path == nullptr ? std::string("null") : ops::quoted(path);
  g_free(path);
  return out;
}

// Chooser counterpart of PendingDialog; multiple selects whether the reply is an array.
struct PendingChooser {
  OperationDone done;
  bool multiple = false;
};

// The reply stays null unless the user accepted. With multiple it is an array of file_json values
// in list order, such as ["/a","/b"]; otherwise it is one path or null. The unref releases the
// reference from gtk_file_chooser_native_new, and done runs after that.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer raw) {
  auto* pending = static_cast<PendingChooser*>(raw);
  OperationDone done = std::move(pending->done);
  const bool multiple = pending->multiple;
  delete pending;
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (multiple) {
      // gtk_file_chooser_get_files returns a new list whose GFiles belong to the caller, hence the
      // g_slist_free_full with g_object_unref below.
      GSList* files = gtk_file_chooser_get_files(chooser);
      answer = "[";
      bool first = true;
      for (GSList* node = files; node != nullptr; node = node->next) {
        if (!first) answer += ',';
        first = false;
        answer += file_json(G_FILE(node->data));
      }
      answer += "]";
      g_slist_free_full(files, g_object_unref);
    } else {
      GFile* file = gtk_file_chooser_get_file(chooser);
      if (file != nullptr) {
        answer = file_json(file);
        g_object_unref(file);
      }
    }
  }
  g_object_unref(dialog);
  done(std::move(answer));
}

}  // namespace

// Returns as soon as the dialog is shown; done is then called from the response handler. It is
// called immediately only on an argument error or an unknown name.
void ShellOperations::dialog_operation(std::string_view name, const daw::json::Value& raw,
                                       OperationDone done) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name == "message") {
    auto message = args.string("message");
    // A missing or non-string message fails the call before any widget is created.
    if (!message) return done(daw::fail(std::move(message).error()));
    // A kind other than "warning" or "error" falls back to an info message.
    const std::string kind = args.optional_string("kind").value_or("info");
    const std::string buttons = args.optional_string("buttons").value_or("Ok");
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (kind == "warning") type = GTK_MESSAGE_WARNING;
    if (kind == "error") type = GTK_MESSAGE_ERROR;
    GtkButtonsType set = GTK_BUTTONS_OK;
    if (buttons == "OkCancel") set = GTK_BUTTONS_OK_CANCEL;
    if (buttons == "YesNo") set = GTK_BUTTONS_YES_NO;
    // The "%s" format keeps any % in the page's text from being read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(host_.window, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               set, "%s", message->c_str());
    if (buttons == "YesNoCancel") {
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO,
                             "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    }
    const std::string title = args.optional_string("title").value_or(host_.product_name);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Ownership of pending passes to on_message_response, which frees it.
    auto* pending = new PendingDialog{std::move(done), buttons == "Ok"};
    g_signal_connect(dialog, "response", G_CALLBACK(&on_message_response), pending);
    gtk_widget_show_all(dialog);
    return;
  }
  // directory and multiple are read only for open. The title defaults by mode; for example, open
  // with directory:true is titled "Open Folder".
  if (name == "open" || name == "save") {
    const bool save = name == "save";
    const bool directory = !save && args.flag("directory");
    const bool multiple = !save && args.flag("multiple");
    const std::string title = args.optional_string("title").value_or(save        ? "Save"
                                                                     : directory ? "Open Folder"
                                                                                 : "Open");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), host_.window,
                                    save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, multiple ? TRUE : FALSE);
    // Save asks before replacing an existing file.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    add_filters(files, args.find("filters"));
    // An empty defaultPath is ignored. An existing folder becomes the starting folder. For save, a
    // file path is split into its folder, used only if it exists, and a proposed name:
    // "/home/u/notes.txt" starts in /home/u with the name notes.txt. For open, a file path
    // preselects that file.
    if (auto start = args.optional_string("defaultPath"); start && !start->empty()) {
      if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(files, start->c_str());
      } else if (save) {
        gchar* folder = g_path_get_dirname(start->c_str());
        gchar* base = g_path_get_basename(start->c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(files, folder);
        }
        gtk_file_chooser_set_current_name(files, base);
        g_free(folder);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(files, start->c_str());
      }
    }
    // The chooser's own reference is dropped in on_chooser_response, not here, so the dialog stays
    // alive while it is shown.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new PendingChooser{std::move(done), multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(&on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  // Unknown names fail with text of the form "Command plugin:dialog|<name> not found".
  done(daw::fail("Command plugin:dialog|" + operation + " not found"));
}

}  // namespace korvanel::bootstrap
