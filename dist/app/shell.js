// The first page of the front end: asks the native side for its bootstrap
// values and configuration, shows them, and tells the window it is ready.
(function () {
  "use strict";

  const pending = new Map();
  let nextId = 1;

  window.__nativeBridgeResolve = function (id, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.resolve(value);
  };
  window.__nativeBridgeReject = function (id, message) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.reject(new Error(message));
  };

  function handler(name) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers[name];
  }

  function callNative(name, args) {
    const bridge = handler("nativeBridge");
    if (!bridge) return Promise.reject(new Error("the native bridge is not available"));
    const id = "shell-" + nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      bridge.postMessage({ id: id, name: name, args: args || [] });
    });
  }

  function log(message) {
    const sink = handler("nativeLog");
    if (sink) sink.postMessage({ message: message });
  }

  function show(id, value) {
    const element = document.getElementById(id);
    if (element) element.textContent = value === undefined || value === null ? "–" : String(value);
  }

  function yesNo(value) {
    return value ? "开启" : "关闭";
  }

  function showSettings(settings) {
    const list = document.getElementById("settings");
    list.textContent = "";
    Object.keys(settings || {}).sort().forEach(function (key) {
      const term = document.createElement("dt");
      term.textContent = key;
      const value = document.createElement("dd");
      const raw = settings[key];
      value.textContent = typeof raw === "object" ? JSON.stringify(raw) : String(raw);
      list.append(term, value);
    });
  }

  async function start() {
    const status = document.getElementById("status");
    try {
      const bootstrap = await callNative("getBootstrap");
      show("httpProxyPort", bootstrap.httpProxyPort);
      show("socks5ProxyPort", bootstrap.socks5ProxyPort);
      show("localApiPort", bootstrap.localApiPort);
      show("version", "版本 " + bootstrap.version + " (" + bootstrap.build + ")");
      showSettings(bootstrap.settings);
      const config = await callNative("getConfig");
      show("mode", config.mode);
      show("autoLaunch", yesNo(config.autoLaunch));
      show("proxyEnabled", yesNo(config.proxyEnabled));
      status.textContent = "本地服务已就绪";
      status.dataset.state = "ready";
    } catch (error) {
      status.textContent = "无法连接本地服务：" + error.message;
      status.dataset.state = "failed";
      log("native.page.bootstrap.error: " + error.message);
    }
    callNative("pageReady").catch(function () {});
    showNodes();
  }

  // The node list of the running core: the members of the selector group,
  // the selected one marked; choosing one selects it in the core.
  async function showNodes() {
    const list = document.getElementById("nodes");
    const note = document.getElementById("nodesNote");
    let servers;
    try {
      servers = await callNative("getServers");
    } catch (error) {
      servers = false;
    }
    const selector = servers && servers.SELECT;
    list.textContent = "";
    if (!selector || !Array.isArray(selector.all) || selector.all.length === 0) {
      note.textContent = "没有可用的节点配置";
      return;
    }
    note.textContent = "";
    selector.all.forEach(function (name) {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = name;
      if (name === selector.now) button.dataset.selected = "true";
      button.addEventListener("click", async function () {
        try {
          await callNative("setProxy", ["SELECT", name]);
        } catch (error) {
          note.textContent = "切换失败：" + error.message;
        }
        showNodes();
      });
      item.append(button);
      list.append(item);
    });
  }

  window.omraShell = { callNative: callNative };

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
