#include "shell/bridge.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "config/permissions.hpp"
#include "runtime/main_thread.hpp"
#include "shell/call_message.hpp"
#include "shell/page_scheme.hpp"
#include "utils/json_depth.hpp"

namespace vantorel_vault_lib::shell {
namespace {

using Json = nlohmann::json;

// Every answer travels as text through the reply's error message, tagged so the page's wrapper
// can tell a reply from a refusal. A reply's script value is not an option for a call that
// outlasts the signal: WebKit reads such a value in its own shared script context, which it
// drops after ten idle seconds, so a value made later belongs to a context WebKit no longer
// has (and keeping the message's context alive for it makes the reply the last owner of a
// JavaScript VM, torn down outside WebKit's control). The text keeps no script object at all.
constexpr std::string_view kAnswerTag = "brenik-answer:";
constexpr std::string_view kRefusalTag = "brenik-refusal:";

// Answers one page call through WebKit. resolve/reject may come from a worker:
// the answer is handed to the main loop, where WebKit objects live.
class WebReply final : public ReplyChannel {
public:
    explicit WebReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    ~WebReply() override {
        // The last owner may be a worker; WebKit objects are released on the main loop.
        auto* reply = reply_;
        auto release = [reply] { webkit_script_message_reply_unref(reply); };
        if (on_main_thread())
            release();
        else
            post(release);
    }

    // JSON text behind the answer's tag, wiped once sent: the page-side wrapper parses it, which
    // keeps the record's key order.
    void resolve(const nlohmann::ordered_json& value) override { send_text(reply_text(value, kAnswerTag)); }

    // A JSON string too: the message is a C string, and a refusal may name what the page sent,
    // NULs included.
    void reject(const std::string& text) override { send_text(reply_text(text, kRefusalTag)); }

    std::weak_ptr<WebReply> keep_alive_;

private:
    // Always a source on the main loop: g_main_context_invoke would run the task on the calling
    // worker whenever it can take the loop's context between two iterations.
    template <class F>
    static void post(F&& f) {
        auto* task = new std::function<void()>(std::forward<F>(f));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void send_text(brenik::SecretText text) {
        send([this, text = std::move(text)] {
            webkit_script_message_reply_return_error_message(reply_, text.c_str());
        });
    }

    template <class F>
    void send(F&& f) {
        if (on_main_thread()) {
            f();
            return;
        }
        // Keep this object alive until the main loop has answered.
        auto self = keep_alive_.lock();
        post([self, f = std::forward<F>(f)] { f(); });
    }

    WebKitScriptMessageReply* reply_;
};

std::shared_ptr<WebReply> make_web_reply(WebKitScriptMessageReply* reply) {
    auto r = std::make_shared<WebReply>(reply);
    r->keep_alive_ = r;
    return r;
}

// Answers travel as tagged text (see WebReply); this wrapper hands the page the parsed value, or
// an Error with the refusal's text, so `await window.webkit.messageHandlers.brenik.postMessage(...)`
// resolves or rejects as the program answered.
// It runs in the main frame only and signs each call with the main frame's key,
// which no other frame can read: a same-origin subframe gets the handler too,
// but its calls arrive unsigned and are refused.
std::string bridge_script(const std::string& main_frame_key) {
    return R"JS((() => {
  const key = )JS" + Json(main_frame_key).dump() + R"JS(;
  const limit = )JS" + std::to_string(brenik::kJsonMaxDepth) + R"JS(;
  const tooDeep = )JS" + Json(too_deep_refusal()).dump() + R"JS(;
  const answerTag = )JS" + Json(std::string(kAnswerTag)).dump() + R"JS(;
  const refusalTag = )JS" + Json(std::string(kRefusalTag)).dump() + R"JS(;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenik;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const keys = Object.keys;
  const apply = Reflect.apply;
  const startsWith = String.prototype.startsWith;
  const slice = String.prototype.slice;
  const untag = (text, tag) => (apply(startsWith, text, [tag]) ? apply(slice, text, [tag.length]) : null);
  // Walked without recursion. A call far deeper than the limit is refused here: the web view's
  // own passing of the message would end the page's process, and the call with it.
  const deeper = (value) => {
    const pending = [[value, 1]];
    while (pending.length > 0) {
      const [item, depth] = pending.pop();
      if (item === null || typeof item !== "object") continue;
      if (depth > limit) return true;
      for (const name of keys(item)) pending[pending.length] = [item[name], depth + 1];
    }
    return false;
  };
  // What the web view cannot pass on at all it drops without a word, and the call would never be
  // answered: named here instead. A Proxy shows only when copied, as the web view copies it.
  const NodeType = window.Node;
  const copy = window.structuredClone;
  const unsendable = (value) => {
    const pending = [value];
    while (pending.length > 0) {
      const item = pending.pop();
      if (typeof item === "function") return "a function";
      if (typeof item === "symbol") return "a Symbol";
      if (item === null || typeof item !== "object") continue;
      if (NodeType && item instanceof NodeType) return "a DOM node";
      for (const name of keys(item)) pending[pending.length] = item[name];
    }
    return null;
  };
  const refuse = (part) =>
    Promise.reject(new Error("The call holds " + part + ", which cannot be sent to the program"));
  Object.defineProperty(handler, "postMessage", {
    value: (message) => {
      const call = { cmd: message ? message.cmd : undefined, args: message ? message.args : undefined, frame: key };
      if (deeper(call)) return Promise.reject(new Error(tooDeep));
      const part = unsendable(call);
      if (part) return refuse(part);
      // The copy is what is posted: a getter read once more could answer something the checks never saw.
      let sent = call;
      if (typeof copy === "function") {
        try { sent = copy(call); } catch (e) { return refuse("a Proxy or another object that cannot be copied"); }
        if (deeper(sent)) return Promise.reject(new Error(tooDeep));
      }
      return post(sent).then((text) => parse(text), (error) => {
        const text = error && typeof error.message === "string" ? error.message : "";
        const answer = untag(text, answerTag);
        if (answer !== null) return parse(answer);
        const refusal = untag(text, refusalTag);
        throw refusal !== null ? new Error(parse(refusal)) : error;
      });
    },
    writable: false, configurable: false,
  });
  // The handler's script object is cached only while something holds it: keep
  // it, or a collected wrapper would come back without the signing above.
  Object.defineProperty(window, "__brenikHandler", { value: handler, writable: false, configurable: false });
})();)JS";
}

// What the page may know before its first call: the version for the footer,
// and whether this load follows an unexpected end of the page's web process.
std::string start_info_script(const ApplicationContext& context, bool after_crash) {
    const Json info = {{"version", context.package.version}, {"recovered", after_crash}};
    return "Object.defineProperty(window, \"__brenikShell\", { value: Object.freeze(" + info.dump() +
           "), writable: false, configurable: false });";
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
    if (source.empty()) return;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void handle_service_call(Shell* shell, const std::string& cmd, const Json& args, std::shared_ptr<ReplyChannel> reply) {
    if (!permits(shell->context.permissions, cmd, Caller{"main", true})) {
        reply->reject(cmd + " not allowed by the permission set");
        return;
    }
    const auto colon = cmd.find(':');
    const std::string service = cmd.substr(0, colon);
    const std::string operation = cmd.substr(colon + 1);

    if (service == "app") {
        const auto& package = shell->context.package;
        if (operation == "version") return reply->resolve(package.version);
        if (operation == "name") return reply->resolve(package.name);
        if (operation == "identifier") return reply->resolve(shell->context.identifier);
        if (operation == "shell_version") {
            return reply->resolve(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version()));
        }
        if (operation == "register_listener" || operation == "remove_listener") return reply->resolve(nullptr);
    } else if (service == "event") {
        if (operation == "listen" || operation == "unlisten") return reply->resolve(nullptr);
        if (operation == "emit" || operation == "emit_to") {
            auto event = string_arg(args, "event");
            if (!event) return reply->reject("event: a string `event` is required");
            emit_page_event(shell, *event, args.value("payload", Json()));
            return reply->resolve(nullptr);
        }
    } else {
        for (auto& s : *shell->services) {
            if (s->name() == service) {
                if (s->handle(operation, args, reply, shell->env)) return;
                break;
            }
        }
    }
    reply->reject(cmd + " is not available");
}

void route_call(Shell* shell, JSCValue* value, const std::shared_ptr<WebReply>& reply) {
    // Only our own page is answered, and only its main frame.
    if (shell->page_state != PageState::running || !is_own_page_uri(webkit_web_view_get_uri(shell->view))) {
        reply->reject("calls are accepted only from the application's own page");
        return;
    }
    route_page_call(shell, read_page_call(value, shell->main_frame_key), reply);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto reply = make_web_reply(raw_reply);
    // An exception must not unwind through WebKit's C frames (that ends the
    // process): a call whose arguments trip a reader is rejected instead.
    try {
        route_call(shell, value, reply);
    } catch (const std::exception& e) {
        reply->reject(std::string("the call failed: ") + e.what());
    } catch (...) {
        reply->reject("the call failed");
    }
    return TRUE;
}

}  // namespace

void route_page_call(Shell* shell, PageCall call, const std::shared_ptr<ReplyChannel>& reply) {
    if (call.refusal) {
        reply->reject(*call.refusal);
        return;
    }
    if (call.cmd.find(':') != std::string::npos) {
        handle_service_call(shell, call.cmd, *call.args, reply);
        return;
    }
    if (!shell->handler) {
        reply->reject("no command handler is installed");
        return;
    }
    shell->handler(CommandCall{call.cmd, std::move(call.args), reply});
}

void set_page_start_scripts(Shell* shell, bool after_crash) {
    webkit_user_content_manager_remove_all_scripts(shell->content);
    add_script(shell->content, bridge_script(shell->main_frame_key));
    add_script(shell->content, start_info_script(shell->context, after_crash));
    for (auto& s : *shell->services) add_script(shell->content, s->page_script());
}

void install_bridge(Shell* shell) {
    g_signal_connect(shell->content, "script-message-with-reply-received::brenik", G_CALLBACK(on_script_message),
                     shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(shell->content, "brenik", nullptr);
    set_page_start_scripts(shell, false);
}

void emit_page_event(Shell* shell, const std::string& type, const Json& detail) {
    static const char* body =
        "window.dispatchEvent(new CustomEvent(type, { detail: JSON.parse(detail) })); return null;";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "type", g_variant_new_string(type.c_str()));
    std::string detail_text = detail.dump(-1, ' ', false, Json::error_handler_t::replace);
    g_variant_builder_add(&args, "{sv}", "detail", g_variant_new_string(detail_text.c_str()));
    webkit_web_view_call_async_javascript_function(shell->view, body, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vantorel_vault_lib::shell
