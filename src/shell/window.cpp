// The main window: a frameless GTK window holding the web view, the two URI schemes, the host bridge
// (one user script plus a script-message handler with replies), event delivery, navigation rules and
// file drops.
#include <libsoup/soup.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "assets/assets.hpp"
#include "lib/dispatch.hpp"
#include "lib/event_queue.hpp"
#include "shell/shell.hpp"
#include "support/text.hpp"

namespace dalvo::shell {

namespace {

const char* const kOwnPrefix = "dalvo://app/";

// Turns an asset answer into a scheme reply: status 200 when r.ok is set, otherwise fail_status
// with r.body as the text shown. Failures take this way too, so a request always ends with a
// complete response and the page does not wait for it.
void finish(WebKitURISchemeRequest* request, const assets::Response& r, int fail_status,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // g_bytes_new copies the body, so the stream stays readable after the caller's r is gone.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, r.ok ? 200 : fail_status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Text types get the charset added, so "text/plain" goes out as "text/plain; charset=utf-8"
    // and "image/png" stays as it is. Without it the engine would have to guess the encoding of
    // Cyrillic text.
    soup_message_headers_append(headers, "Content-Type",
                                (r.content_type + (starts_with(r.content_type, "text/") ? "; charset=utf-8" : "")).c_str());
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, resp);
    // Drops the references made here. The request holds the response, the response holds the
    // stream and the stream holds the bytes, so reading may go on after this function returns.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// "dalvo://app/<path>": the embedded page.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The ENCODED flag leaves percent escapes in the path, so assets::serve receives them
    // undecoded.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    assets::Response r;
    // An address that cannot be parsed and one with another host get the same 404. The order
    // matters: the host may be read only from a parsed address, and g_strcmp0 accepts a missing
    // one.
    if (!parsed || g_strcmp0(g_uri_get_host(parsed), "app") != 0) {
        r.content_type = "text/plain";
        r.body = "asset not found: ";
        finish(request, r, 404);
    } else {
        r = assets::serve(*shell().context.assets, g_uri_get_path(parsed), shell().context.base_policy);
        finish(request, r, 404);
    }
    // The path given to assets::serve belongs to this object, so it is released last.
    if (parsed) g_uri_unref(parsed);
}

// "dvasset://localhost/<encoded absolute path>": local pictures inside the admitted scope.
void on_picture_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto file = assets::picture_path(uri ? uri : "");
    assets::Response r;
    if (file) r = assets::serve_picture(shell().app->asset_scope(), *file);
    if (!r.ok) {
        r.content_type = "text/plain";
        // A text that serve_picture already put in the body is kept; the general one fills in only
        // when there is none, as when the address held no usable path.
        if (r.body.empty()) r.body = "not allowed";
    }
    // Page and pictures use different schemes and so have different origins. This header lets the
    // page's scripts read a picture's bytes, not just display it.
    finish(request, r, 403, {{"Access-Control-Allow-Origin", "dalvo://app"}});
}

// ---- the bridge ----

std::string envelope_ok(const Json& value) {
    Json j = Json::object();
    j["ok"] = true;
    j["value"] = value;
    return compact(j);
}

// A failure travels as an ordinary value, {"ok":false,"error":"..."}, and not as a script error.
// The page therefore has to look at "ok" before it uses a reply.
std::string envelope_err(const std::string& text) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = text;
    return compact(j);
}

// Must run on the main thread, with reply and ctx still alive. The reply keeps what it needs of
// the value, so the local reference is dropped at once.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

// Returns the error text, or nothing once the request is handed to GTK. Most operations are
// requests to the window manager, so success means "asked", not "already done". "close" goes
// through the window's delete event, as a click on a close button would, instead of destroying the
// window directly.
std::optional<std::string> window_op(const std::string& op) {
    GtkWindow* w = main_window();
    if (!w) return std::string("the window is gone");
    Shell& s = shell();
    if (op == "minimize") gtk_window_iconify(w);
    else if (op == "toggleMaximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
    } else if (op == "hide") gtk_widget_hide(GTK_WIDGET(w));
    else if (op == "show") gtk_widget_show(GTK_WIDGET(w));
    else if (op == "unminimize") gtk_window_deiconify(w);
    else if (op == "setFocus") gtk_window_present(w);
    else if (op == "close") gtk_window_close(w);
    else if (op == "startDragging") {
        // The move drag needs the button, screen position and time of the real press, but the
        // page's message arrives later and carries none of them. on_button_press recorded them;
        // button 0 means no press was seen yet.
        if (s.last_press.button == 0) return std::string("no pointer press to drag from");
        gtk_window_begin_move_drag(w, s.last_press.button, s.last_press.x_root, s.last_press.y_root,
                                   s.last_press.time);
    } else
        return "host function not allowed: window." + op;
    return std::nullopt;
}

// Handles one message from the page. Each branch either replies before returning or, for "invoke",
// hands the reply to a callback. A new branch must do the same, or the page's promise stays
// pending. TRUE tells WebKit that the message was taken.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    Shell& s = shell();
    JSCContext* ctx = jsc_value_get_context(value);
    // Only the page of our own origin talks to the native side.
    const char* page = s.view ? webkit_web_view_get_uri(s.view) : nullptr;
    // The address is read anew for each message. After the window's destroy handler has cleared
    // the view there is no page, and the message is refused as well.
    if (!page || !starts_with(page, kOwnPrefix)) {
        send_reply(reply, ctx, envelope_err("the bridge is not available to this page"));
        return TRUE;
    }
    // Stays empty both for a value that is not a string and for a text the parser rejects; the two
    // get the same answer.
    std::optional<BridgeMessage> msg;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        msg = parse_bridge_message(text ? text : "");
        g_free(text);
    }
    if (!msg) {
        send_reply(reply, ctx, envelope_err("bad bridge message"));
        return TRUE;
    }
    std::string kind = msg->kind;
    std::string name = msg->name;
    if (kind == "invoke") {
        Json args = std::move(msg->args);
        // A command may answer after this function has returned, so the reply and its context each
        // need a reference of their own. The block inside the callback releases them, which makes
        // one call of answer per message the rule: a second would release them twice, and none
        // would leak them.
        webkit_script_message_reply_ref(reply);
        g_object_ref(ctx);
        auto answer = [reply, ctx, name](Outcome out) {
            // Names and outcomes only: arguments and results may carry passwords and tokens.
            g_debug("command %s %s", name.c_str(), out.ok ? "ok" : "failed");
            std::string text = out.ok ? envelope_ok(out.value) : envelope_err(out.error);
            // The answer may come from a worker thread, while WebKit and script objects belong to
            // the main one. Only the finished text crosses over.
            on_main([reply, ctx, text] {
                send_reply(reply, ctx, text);
                webkit_script_message_reply_unref(reply);
                g_object_unref(ctx);
            });
        };
        // False means that no command has this name. The same callback is used for the error, so
        // the two references are released here too.
        if (!dispatch_command(*s.app, name, args, answer)) answer(Outcome{false, nullptr, not_found_text(name)});
        return TRUE;
    }
    if (kind == "window") {
        // The grant is checked before the window is touched. A new operation needs both a grant in
        // the configuration and a branch in window_op; with the grant alone it still ends in "not
        // allowed".
        if (!config::host_function_granted("window." + name)) {
            send_reply(reply, ctx, envelope_err("host function not allowed: window." + name));
            return TRUE;
        }
        auto err = window_op(name);
        send_reply(reply, ctx, err ? envelope_err(*err) : envelope_ok(nullptr));
        return TRUE;
    }
    if (kind == "app" && name == "getVersion") {
        send_reply(reply, ctx, envelope_ok(s.context.version));
        return TRUE;
    }
    // Whatever matched no branch is refused by its full name: kind "app" with name "quit" gives
    // "host function not allowed: app.quit".
    send_reply(reply, ctx, envelope_err("host function not allowed: " + kind + "." + name));
    return TRUE;
}

// ---- events, in the order they were emitted ----

// Events wait in the queue until the page has run the previous batch: a page that is busy (or a hidden
// window) holds them here, where waiting game output is bounded, instead of in the web process.
EventQueue& event_queue() {
    // Built on first use, and shared by deliver_event, flush_events and on_batch_done.
    static EventQueue q;
    return q;
}

// Declared early because scheduling, flushing and the completion callback call each other in a
// ring.
gboolean flush_events(gpointer);

// Moves the flush to the main loop's thread. When that thread itself calls while the loop runs,
// GLib runs flush_events at once, before this returns; from another thread it is queued.
void schedule_flush() { g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, flush_events, nullptr, nullptr); }

// Runs when the page has finished a batch, or has failed to. The script's result and error are
// both discarded, but done() is called either way: it reopens the queue and tells whether more
// events gathered meanwhile.
void on_batch_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
    if (error) g_error_free(error);
    if (event_queue().done()) schedule_flush();
}

gboolean flush_events(gpointer) {
    std::vector<QueuedEvent> batch = event_queue().take();
    // An empty batch has nothing to complete, so done() is not called. Returning G_SOURCE_REMOVE
    // makes each scheduling good for a single run.
    if (batch.empty()) return G_SOURCE_REMOVE;
    WebKitWebView* view = shell().view;
    if (!view) {
        // Without a view the batch is dropped. No completion callback will follow, so done() is
        // called here in its place.
        if (event_queue().done()) schedule_flush();
        return G_SOURCE_REMOVE;
    }
    // One script per batch (a busy game console sends many lines at once), in emission order.
    std::string js;
    // The name is encoded as JSON and becomes a quoted script string; the payload is pasted in as
    // it is and must already be JSON text. For "dv-drag-leave" with null the call is
    // window.__dalvoDeliver("dv-drag-leave",null). The test before "&&" skips the event on a page
    // that has not defined the function, so one missing receiver does not stop the script.
    for (auto& e : batch)
        js += "window.__dalvoDeliver&&window.__dalvoDeliver(" + compact(Json(e.name)) + "," + e.payload + ");";
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        on_batch_done, nullptr);
    return G_SOURCE_REMOVE;
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // No second window is ever opened for a link; TRUE says that the decision has been made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // Refuses whatever lies outside the page's own address, "https:", "file:" and
        // "about:blank" alike. To admit another address, this test must change, not just the page.
        if (!uri || !starts_with(uri, kOwnPrefix)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves the decision to WebKit, for addresses under our prefix and for decisions about
    // responses.
    return FALSE;
}

// Returning no view refuses a window that a script asks for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Records the latest single press of the main button for "startDragging". A double click's extra
// event has another type and is passed over. FALSE lets the page receive the click as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
    if (e->type == GDK_BUTTON_PRESS && e->button == 1) {
        auto& p = shell().last_press;
        p.button = static_cast<int>(e->button);
        p.x_root = static_cast<int>(e->x_root);
        p.y_root = static_cast<int>(e->y_root);
        p.time = e->time;
    }
    return FALSE;
}

// ---- file drops: a drag of files from outside becomes page events, never a navigation ----

struct DropState {
    // A drag of outside files is over the view. While false, the leave and data handlers keep out
    // of the way and WebKit handles those signals itself.
    bool inside = false;
    // Tells on_drag_data_received which request it is answering: the drop when true, the first
    // motion when false.
    bool dropping = false;
    // The page has been told of the drag. A leave event is sent only after an enter, so the page
    // sees them in pairs.
    bool enter_sent = false;
    // A leave has come, with no motion or drop after it yet.
    bool leave_pending = false;
    // The latest pointer position inside the view; drop_payload reads it from here.
    int x = 0, y = 0;
};
// One state for the one window. GTK signals and idle callbacks run on the main thread, so it has
// no lock.
DropState g_drop;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_files(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;  // a drag inside the page is the page's own
    // Looks at the types the source offers, since the file list itself is not there yet during a
    // motion. The list holds atoms packed into pointers, hence the conversion before comparing.
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
    return false;
}

Json drop_payload(GtkSelectionData* data) {
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(lossy_utf8(file));
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    Json pos = Json::object();
    pos["x"] = g_drop.x;
    pos["y"] = g_drop.y;
    Json p = Json::object();
    p["paths"] = paths;
    p["position"] = pos;
    return p;
}

// The first motion of a drag asks for the file list, and the enter event goes out when the list
// arrives. Later motions just move the position. FALSE for other drags passes them on to WebKit.
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
    if (!external_files(ctx)) return FALSE;
    g_drop.x = x;
    g_drop.y = y;
    // The pointer is still here, so a leave waiting for its idle callback no longer counts.
    g_drop.leave_pending = false;
    if (!g_drop.inside) {
        // Clears what an earlier drag left behind. The reset also zeroes the position, which is
        // why it is stored again below.
        g_drop = DropState{};
        g_drop.inside = true;
        g_drop.x = x;
        g_drop.y = y;
        gtk_drag_get_data(w, ctx, uri_list_atom(), time);
    }
    // The source waits for an answer to each motion; without it the drop would be shown as
    // forbidden.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* w, GdkDragContext*, guint, gpointer) {
    if (!g_drop.inside) return;
    // Keeps the signal from WebKit's own handler, which was not shown the motions of this drag.
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK sends a leave right before a drop: decide once the drop had its chance.
    g_drop.leave_pending = true;
    // For a leave followed by a drop, on_drag_drop clears leave_pending before the idle callback
    // runs, and the callback does nothing. For a real leave the flag is still set: the state is
    // reset and the page is told. The reset also makes a second queued callback harmless.
    g_idle_add(
        [](gpointer) -> gboolean {
            if (g_drop.leave_pending && !g_drop.dropping) {
                bool was_entered = g_drop.enter_sent;
                g_drop = DropState{};
                if (was_entered) deliver_event("dv-drag-leave", nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The list is asked for again, now for the drop itself. TRUE accepts the drop and obliges us to
// call gtk_drag_finish, which on_drag_data_received does once the data is there.
gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
    if (!external_files(ctx)) return FALSE;
    g_drop.inside = true;
    g_drop.dropping = true;
    g_drop.leave_pending = false;
    g_drop.x = x;
    g_drop.y = y;
    gtk_drag_get_data(w, ctx, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer) {
    if (!g_drop.inside) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    // Built before the state is reset below, because the position comes from g_drop.
    Json payload = drop_payload(data);
    if (g_drop.dropping) {
        g_drop = DropState{};
        deliver_event("dv-drag-drop", payload);
        // Reports success without asking for deletion, so the source keeps its files.
        gtk_drag_finish(ctx, TRUE, FALSE, time);
    } else if (!g_drop.enter_sent) {
        g_drop.enter_sent = true;
        deliver_event("dv-drag-enter", payload);
    }
}

// The page's first address: the start page, with the address fragment of DALVO_START_FRAGMENT when it
// is set (the screenshot smoke opens a given page with it; letters, digits, ":", "_" and "-" only).
std::string start_uri() {
    std::string uri = config::start_page;
    const char* frag = std::getenv("DALVO_START_FRAGMENT");
    if (!frag || !*frag) return uri;
    std::string f(frag);
    // A fragment that is too long or has a wrong character is ignored as a whole, not trimmed, and
    // the plain start page opens. "news:item_1" passes and is added after "#".
    if (f.size() > 64) return uri;
    for (char c : f) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-';
        if (!ok) return uri;
    }
    return uri + "#" + f;
}

}  // namespace

// push tells whether a flush has to be started. While a batch is still running in the page the
// event just waits, and on_batch_done picks it up.
void deliver_event(const std::string& name, const Json& payload) {
    if (event_queue().push(name, payload)) schedule_flush();
}

// Builds the view and the window around it and stores the view in s. The window itself is
// returned, not yet shown. Schemes, bridge and signal handlers all come before the load at the
// end, since the first page request already depends on them.
GtkWidget* create_main_window(Shell& s) {
    const config::WindowConfig& wc = s.context.window;

    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, config::app_scheme, on_app_scheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(web, config::picture_scheme, on_picture_scheme, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
    // "Secure" lets the page count as a secure context and keeps its pictures from being blocked
    // as mixed content; "CORS enabled" lets requests cross between the two schemes.
    webkit_security_manager_register_uri_scheme_as_secure(sec, config::app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config::app_scheme);
    webkit_security_manager_register_uri_scheme_as_secure(sec, config::picture_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config::picture_scheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The bridge script goes into our own pages only, in the top frame, and before the page's
    // scripts run, so they can use it from their first line.
    const gchar* allow[] = {"dalvo://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "dalvo", nullptr);
    // The part after "::" must equal the handler name registered above, or no message arrives.
    g_signal_connect(ucm, "script-message-with-reply-received::dalvo", G_CALLBACK(on_script_message), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, wc.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // In the debug mode (G_MESSAGES_DEBUG) the page's console goes to standard output too.
    if (const char* dbg = std::getenv("G_MESSAGES_DEBUG"); dbg && *dbg)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // The context and the content manager can be given only while the view is being created, hence
    // g_object_new with properties.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                              "settings", settings, nullptr));
    // The view holds its own references to these two. The web context is WebKit's shared default
    // one and is not ours to release.
    g_object_unref(settings);
    g_object_unref(ucm);
    s.view = view;
    // Colour bytes from 0 to 255 become fractions from 0 to 1: 51 gives 0.2.
    GdkRGBA bg{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0, wc.background.a / 255.0};
    webkit_web_view_set_background_color(view, &bg);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    // A crashed page process leaves an empty window: load the page again.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                         // A process ended on purpose through the API is left alone; reloading
                         // would undo that.
                         if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(v, start_uri().c_str());
                     }),
                     nullptr);
    if (wc.file_drop) {
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The style rules below find the window by this name, as "#main".
    gtk_widget_set_name(window, "main");
    gtk_window_set_role(GTK_WINDOW(window), wc.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    // The minimum belongs to the page area: GTK adds its own frame (resize edges, shadow) around it.
    gtk_widget_set_size_request(GTK_WIDGET(view), wc.min_width, wc.min_height);
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
    if (!wc.decorations) {
        if (wc.shadow) {
            // Client-side decorations with an empty title bar: no system frame, but GTK keeps the
            // shadow and the resize edges.
            GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            // Keeps a later gtk_widget_show_all from making the empty bar visible.
            gtk_widget_set_no_show_all(bar, TRUE);
            gtk_window_set_titlebar(GTK_WINDOW(window), bar);
        } else {
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        }
    }
    GtkCssProvider* css = gtk_css_provider_new();
    // Without a compositor GTK draws a solid frame for the resize edges instead of the shadow: give it
    // the page's colour.
    char css_text[256];
    // With three-digit colours the text is about 130 characters, well within the buffer.
    std::snprintf(css_text, sizeof css_text,
                  "#main { background-color: rgb(%d,%d,%d); }"
                  " #main.solid-csd decoration { border-color: rgb(%d,%d,%d); box-shadow: none; }",
                  wc.background.r, wc.background.g, wc.background.b, wc.background.r, wc.background.g,
                  wc.background.b);
    gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
    // Applies to this window's own style and not to the widgets inside it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    if (!s.context.icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(s.context.icon_png.data()),
                                    s.context.icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The picture belongs to the loader, so it is handed to GTK, which takes references,
            // before the loader is released.
            if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
                gtk_window_set_icon(GTK_WINDOW(window), pb);
                gtk_window_set_default_icon(pb);
            }
        } else {
            // An icon that cannot be decoded is no error: the window simply goes without it.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // The pointers are cleared before quit, so an event or message that still arrives finds no
    // view instead of a destroyed one.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         shell().window = nullptr;
                         shell().view = nullptr;
                         quit(shell().exit_code);
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, start_uri().c_str());
    return window;
}

}  // namespace dalvo::shell
