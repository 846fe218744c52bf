/* A preload library standing for a web engine that leaves the window's close to the page, and for a
 * page that never answers it: asked to try closing, the web view does nothing, so no "close" comes.
 * (The engine of this platform closes a page that has not answered within a moment; another engine,
 * or a page's unload question, may wait as long as the page or the user takes.) */
typedef struct _WebKitWebView WebKitWebView;

void webkit_web_view_try_close(WebKitWebView* view);

void webkit_web_view_try_close(WebKitWebView* view) { (void)view; }
