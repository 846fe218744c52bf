// File-open/save and message dialogs for the page, modal to the window and
// answered when the user closes them.
#include "shell/service.hpp"

namespace vantorel_vault_lib::shell {
namespace {

using Json = nlohmann::json;

// The `title` argument if `string_arg` finds one, otherwise `fallback`. The result is a string of
// its own, so callers may pass its `c_str()` straight into a GTK call: the temporary lives until
// that call returns.
std::string title_of(const Json& args, const char* fallback) {
    auto t = string_arg(args, "title");
    return t ? *t : fallback;
}

// State that must outlive `handle`, which returns while the dialog is still open. It is allocated
// just before the signal is connected and freed by `on_chooser_response`; `chooser` holds the
// reference that `handle` got on creation.
struct ChooserRequest {
    GtkFileChooserNative* chooser;
    bool multiple;
    std::shared_ptr<ReplyChannel> reply;
};

// Turns the user's choice into the page's answer. With `multiple` an accepted choice is an array
// even for one file, `["/a/b.txt"]`; without it, the bare string `"/a/b.txt"`. Any response other
// than accept, such as cancelling, leaves the answer null, so the page sees a cancel as a result
// and not as an error.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<ChooserRequest*>(data);
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        // GTK hands over both the list and its strings. Each name is copied into the JSON array
        // before it is freed here; `g_slist_free` afterwards releases just the list nodes.
        for (GSList* f = files; f; f = f->next) {
            paths.push_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        if (request->multiple)
            answer = paths;
        else if (!paths.empty())
            answer = paths[0];
    }
    request->reply->resolve(answer);
    // A native chooser is a plain object, not a widget that a parent would destroy, so its
    // creation reference has to be dropped here.
    g_object_unref(request->chooser);
    delete request;
}

// Reads `filters` as an array of `{name, extensions}` objects. Malformed parts are skipped and not
// refused: an entry that is no object, or an extension that is no string, is passed over and the
// rest still apply.
void add_filters(GtkFileChooser* chooser, const Json& args) {
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
    for (const Json& f : args["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").value_or(std::string()).c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const Json& ext : f["extensions"]) {
                if (!ext.is_string()) continue;
                const std::string extension = ext.get<std::string>();
                // Extensions come without a dot: "png" becomes the pattern "*.png", while "*"
                // stays as it is and matches every file.
                const std::string pattern = extension == "*" ? extension : "*." + extension;
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
}

// Lives from `handle` until `on_message_response` deletes it. `question` is true for "ask" and
// "confirm", and decides whether the answer is a boolean or null.
struct MessageRequest {
    bool question;
    std::shared_ptr<ReplyChannel> reply;
};

// One handler serves both button sets: Yes from "ask" and OK from "confirm" give true. No, Cancel
// or closing the window give false, because each arrives as some other response code.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<MessageRequest*>(data);
    if (request->question)
        request->reply->resolve(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
    else
        request->reply->resolve(nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete request;
}

class DialogService final : public ShellService {
public:
    std::string_view name() const override { return "dialog"; }

    // Returns true once the operation is recognised, with the reply moved into a request that the
    // response handler resolves later; false means the name is none of this service's operations.
    bool handle(std::string_view operation, const Json& args, std::shared_ptr<ReplyChannel> reply,
                const ShellEnv& env) override {
        if (operation == "open" || operation == "save") {
            const bool save = operation == "save";
            const bool directory = args.is_object() && args.contains("directory") && args["directory"].is_boolean() && args["directory"].get<bool>();
            // Type checks come before `get<bool>()`, so a wrongly typed flag counts as false.
            // Saving names a single target, so `multiple` is ignored there.
            const bool multiple = !save && args.is_object() && args.contains("multiple") && args["multiple"].is_boolean() && args["multiple"].get<bool>();
            // "save" is tested first, so `directory` has an effect on "open" alone.
            GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                title_of(args, save ? "Save File" : "Open File").c_str(), env.window, action, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
            if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
            add_filters(GTK_FILE_CHOOSER(chooser), args);
            auto* request = new ChooserRequest{chooser, multiple, std::move(reply)};
            g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), request);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
            return true;
        }
        if (operation == "message" || operation == "ask" || operation == "confirm") {
            auto message = string_arg(args, "message");
            const bool question = operation != "message";
            // The page's text is passed as an argument to "%s" and not as the format itself, so a
            // message like "100% done" is shown literally.
            GtkWidget* dialog = gtk_message_dialog_new(
                env.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                operation == "ask" ? GTK_BUTTONS_YES_NO : operation == "confirm" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                "%s", message ? message->c_str() : "");
            // Without a title from the page, the dialog carries the package's name.
            gtk_window_set_title(GTK_WINDOW(dialog), title_of(args, env.context->package.name.c_str()).c_str());
            auto* request = new MessageRequest{question, std::move(reply)};
            g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), request);
            gtk_widget_show(dialog);
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<ShellService> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace vantorel_vault_lib::shell
