// __NATIVE__.updater: check() resolves with null when there is no newer release, or with an
// update whose downloadAndInstall(onEvent) downloads, verifies and installs it; the program
// then restarts by itself. onEvent receives {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} and {event: "Finished"}.
"use strict";

function Update(meta) {
  this.available = true;
  this.rid = meta.rid;
  this.version = meta.version;
  this.currentVersion = meta.currentVersion;
  this.date = meta.date;
  this.body = meta.body;
  Object.freeze(this);
}

Update.prototype.download = async function (onEvent) {
  for (;;) {
    var event = await invoke("plugin:updater|download", { rid: this.rid });
    if (typeof onEvent === "function") onEvent(event);
    if (event.event === "Finished") return;
  }
};

Update.prototype.install = function () {
  return invoke("plugin:updater|install", { rid: this.rid }).then(function () { return undefined; });
};

Update.prototype.downloadAndInstall = async function (onEvent) {
  if (typeof onEvent !== "function") {
    await invoke("plugin:updater|download_and_install", { rid: this.rid });
    return;
  }
  await this.download(onEvent);
  await this.install();
};

native.updater = Object.freeze({
  check: function () {
    return invoke("plugin:updater|check", {}).then(function (meta) {
      return meta ? new Update(meta) : null;
    });
  }
});
