// __NATIVE__.shell: opening a URL with the desktop's default handler (the browser).
"use strict";
native.shell = Object.freeze({
  open: function (url) {
    return invoke("plugin:shell|open", { path: String(url) }).then(function () { return undefined; });
  }
});
