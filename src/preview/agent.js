// Runs inside the previewed page when it is shown in the application's frame:
// reports where the page is, what it throws and which element the user
// picked, and carries out navigation and picking asked for by the application.
(function () {
  "use strict";
  // Messages go to the application's page only, never to "*", so a page that
  // frames the previewed one learns nothing from them.
  var APP_ORIGIN = "quorvallen://app";
  if (window.__quorvallen || window.parent === window) return;
  window.__quorvallen = true;

  function send(message) {
    message.__quorvallen = 1;
    try {
      window.parent.postMessage(message, APP_ORIGIN);
    } catch (e) {
      // Sending never throws into the page.
    }
  }

  function clip(value, n) {
    if (value === undefined || value === null || value === "") return "";
    var text = String(value);
    return text.length <= n ? text : text.slice(0, n) + "\u2026";
  }

  function report(kind, message, stack) {
    send({
      type: "error",
      kind: kind,
      message: clip(String(message), 600),
      stack: clip(stack ? String(stack) : "", 3000),
      url: location.href,
    });
  }

  window.addEventListener("error", function (event) {
    if (!event.error && !event.message) return;
    var stack = (event.error && event.error.stack) || "";
    // A module that fails to parse has no stack: the event names the place.
    if (event.filename && stack.indexOf(event.filename) < 0)
      stack += (stack ? "\n" : "") + "    at " + event.filename + ":" + event.lineno + ":" + event.colno;
    report("error", event.message, stack);
  });

  window.addEventListener("unhandledrejection", function (event) {
    var r = event.reason;
    var message = r && r.message !== undefined ? r.message : r;
    report("rejection", message, r && r.stack);
  });

  var pageConsoleError = console.error;
  console.error = function () {
    try {
      var parts = [];
      var stack = null;
      for (var i = 0; i < arguments.length; i++) {
        var a = arguments[i];
        if (a instanceof Error) {
          parts.push(String(a.message));
          if (stack === null) stack = a.stack;
        } else if (typeof a === "string") {
          parts.push(a);
        } else {
          var json;
          try {
            json = JSON.stringify(a);
          } catch (e) {
            json = undefined;
          }
          parts.push(json === undefined ? String(a) : json);
        }
      }
      if (stack === null) stack = new Error().stack;
      report("console", parts.join(" "), stack);
    } catch (e) {
      // The page's own console still runs.
    }
    return pageConsoleError.apply(this, arguments);
  };

  // The frame is a third party to the application's page, and WebKit drops
  // the cookies a third party's script sets, so a login kept that way is
  // lost. A cookie the page's own origin sets in an answer is kept: the
  // proxy answers with each cookie the page's script sets, for this origin
  // only. The write is synchronous, as the property's is.
  // A cookie without a path is the page's folder's; set by the proxy's
  // answer it would be the proxy's path's, where no page ever sees it. So it
  // gets the path the browser would give it (the last one named wins).
  function withPath(value) {
    var parts = value.split(";");
    var named = false;
    for (var i = 1; i < parts.length; i++) {
      var attribute = parts[i].split("=");
      if (attribute[0].trim().toLowerCase() !== "path") continue;
      named = attribute.slice(1).join("=").trim().charAt(0) === "/";
    }
    if (named) return value;
    var page = location.pathname;
    var folder = page.charAt(0) === "/" ? page.slice(0, page.lastIndexOf("/")) : "";
    return value + "; path=" + (folder || "/");
  }
  var cookie = Object.getOwnPropertyDescriptor(Document.prototype, "cookie");
  if (cookie && cookie.configurable && cookie.get && cookie.set) {
    Object.defineProperty(document, "cookie", {
      configurable: true,
      enumerable: cookie.enumerable,
      get: function () {
        return cookie.get.call(document);
      },
      set: function (value) {
        cookie.set.call(document, value);
        try {
          var request = new XMLHttpRequest();
          request.open("POST", "/__quorvallen__/cookie", false);
          request.send(withPath(String(value)));
        } catch (e) {
          // As a dropped cookie is: silently.
        }
      },
    });
  }

  // A failed compile shows only in the dev server's own overlay, which the
  // page throws nothing for: its message and the file it names are the
  // page's error too. Vite's overlay holds them in an open shadow root.
  var FILE_PLACE = /^(.+?):(\d+)(?::\d+)?$/;
  // A place named inside the message ("[ src/main.ts:1:19 ]").
  var MESSAGE_PLACE = /([^\s[\]()'"]+\.[A-Za-z]+):(\d+):\d+/;

  function reportOverlay(node) {
    if (node.nodeName !== "VITE-ERROR-OVERLAY" || !node.shadowRoot) return;
    function text(selector) {
      var el = node.shadowRoot.querySelector(selector);
      return el ? el.textContent.trim() : "";
    }
    var file = text(".file");
    var message = (text(".plugin") + " " + text(".message-body")).trim();
    var place = FILE_PLACE.exec(file) || MESSAGE_PLACE.exec(message);
    send({
      type: "error",
      kind: "compile",
      message: clip(message, 600),
      stack: clip(text(".stack"), 3000),
      url: location.href,
      file: place ? place[1] : file,
      line: place ? Number(place[2]) : null,
    });
  }

  function watchOverlays() {
    Array.prototype.forEach.call(document.body.children, reportOverlay);
    // Only the body's own children: the overlay is added there, and a page
    // that changes its deeper elements costs nothing here.
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        Array.prototype.forEach.call(record.addedNodes, reportOverlay);
      });
    }).observe(document.body, { childList: true });
  }
  if (document.body) watchOverlays();
  else document.addEventListener("DOMContentLoaded", watchOverlays);

  function sendLocation() {
    send({ type: "location", url: location.href, title: document.title });
  }
  window.addEventListener("load", sendLocation);
  window.addEventListener("popstate", sendLocation);
  window.addEventListener("hashchange", sendLocation);
  ["pushState", "replaceState"].forEach(function (name) {
    var original = history[name];
    history[name] = function () {
      var result = original.apply(this, arguments);
      // After the caller's code, so a title set right after is reported.
      setTimeout(sendLocation, 0);
      return result;
    };
  });

  var STACK_PLACE =
    /https?:\/\/[^\/\s)]+\/(?!node_modules)([^\s):?]+\.(?:js|jsx|ts|tsx|vue|svelte))(?:\?[^\s):]*)?:(\d+)/;

  function fromStack(stack) {
    var m = STACK_PLACE.exec(String(stack || ""));
    return m ? { file: m[1], line: Number(m[2]) } : null;
  }

  function reactComponent(el) {
    var key = Object.keys(el).find(function (k) {
      return k.indexOf("__reactFiber$") === 0;
    });
    if (!key) return undefined;
    for (var fiber = el[key]; fiber; fiber = fiber.return) {
      var type = fiber.type;
      var fn = typeof type === "function" ? type : type && typeof type.render === "function" ? type.render : null;
      if (!fn) continue;
      var hint = { framework: "React", name: type.displayName || fn.displayName || fn.name || "Anonymous" };
      var src = fiber._debugSource;
      var place = src ? { file: src.fileName, line: src.lineNumber } : fiber._debugStack ? fromStack(fiber._debugStack.stack) : null;
      if (place) {
        hint.file = place.file;
        hint.line = place.line;
      }
      return hint;
    }
    return undefined;
  }

  function component(el) {
    for (var node = el; node && node !== document.body; node = node.parentElement) {
      var react = reactComponent(node);
      if (react) return react;
      var vue = node.__vueParentComponent;
      if (vue && vue.type) {
        return { framework: "Vue", name: vue.type.name || vue.type.__name || "Component", file: vue.type.__file };
      }
      var svelte = node.__svelte_meta;
      if (svelte && svelte.loc) {
        var file = svelte.loc.file;
        return { framework: "Svelte", name: String(file).split("/").pop(), file: file, line: svelte.loc.line };
      }
    }
    return null;
  }

  var IGNORED_CLASS = /^(css-|sc-|jsx-|svelte-)/;

  function selector(el) {
    var parts = [];
    for (var node = el; node && node.nodeType === 1 && node !== document.body && parts.length < 4; node = node.parentElement) {
      var part = node.tagName.toLowerCase();
      if (node.id) {
        parts.unshift(part + "#" + node.id);
        break;
      }
      var classes = Array.prototype.filter.call(node.classList, function (c) {
        return !IGNORED_CLASS.test(c);
      });
      classes.slice(0, 2).forEach(function (c) {
        part += "." + c;
      });
      parts.unshift(part);
    }
    return parts.join(" > ");
  }

  function overlay(css) {
    var el = document.createElement("div");
    el.style.cssText = css + ";position:fixed;pointer-events:none;display:none";
    return el;
  }
  var box = overlay(
    "z-index:2147483646;border:1.5px solid #8b93ff;background:rgba(139,147,255,0.12);" +
      "border-radius:4px;transition:all 60ms ease-out"
  );
  var label = overlay(
    "z-index:2147483647;font:500 11px/1.4 ui-monospace, Consolas, monospace;color:#08090b;" +
      "background:#8b93ff;padding:2px 7px;border-radius:5px;white-space:nowrap"
  );

  var picking = false;
  var hovered = null;
  var savedCursor = "";

  function show(el) {
    var r = el.getBoundingClientRect();
    box.style.display = "block";
    box.style.left = r.left + "px";
    box.style.top = r.top + "px";
    box.style.width = r.width + "px";
    box.style.height = r.height + "px";
    var hint = component(el);
    var parts = selector(el).split(" > ");
    label.textContent = (hint ? hint.name + " \u00b7 " : "") + parts[parts.length - 1];
    label.style.display = "block";
    label.style.left = Math.max(4, r.left) + "px";
    label.style.top = (r.top > 24 ? r.top - 22 : r.bottom + 4) + "px";
  }

  function onMove(event) {
    var el = document.elementFromPoint(event.clientX, event.clientY);
    if (el && el !== hovered && el !== box && el !== label) {
      hovered = el;
      show(el);
    }
  }

  function oneLine(text) {
    return String(text || "").replace(/\s+/g, " ");
  }

  function onClick(event) {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    var el = hovered || event.target;
    var r = el.getBoundingClientRect();
    send({
      type: "picked",
      selector: selector(el),
      tag: el.tagName.toLowerCase(),
      text: clip(oneLine(el.innerText || el.value).trim(), 160),
      html: clip(oneLine(el.outerHTML), 700),
      component: component(el),
      size: Math.round(r.width) + "\u00d7" + Math.round(r.height),
      url: location.href,
    });
    stopPicking();
  }

  function onKey(event) {
    if (event.key !== "Escape") return;
    stopPicking();
    send({ type: "pick-cancelled" });
  }

  function startPicking() {
    if (picking) return;
    picking = true;
    var root = document.documentElement;
    root.appendChild(box);
    root.appendChild(label);
    savedCursor = root.style.cursor;
    root.style.cursor = "crosshair";
    document.addEventListener("pointermove", onMove, true);
    document.addEventListener("click", onClick, true);
    document.addEventListener("keydown", onKey, true);
  }

  function stopPicking() {
    if (!picking) return;
    picking = false;
    box.style.display = "none";
    label.style.display = "none";
    hovered = null;
    document.documentElement.style.cursor = savedCursor;
    document.removeEventListener("pointermove", onMove, true);
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("keydown", onKey, true);
  }

  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window.parent || !data || !data.__quorvallen) return;
    if (data.type === "pick") {
      if (data.on) startPicking();
      else stopPicking();
    } else if (data.type === "reload") {
      location.reload();
    } else if (data.type === "back") {
      history.back();
    } else if (data.type === "forward") {
      history.forward();
    }
  });

  send({ type: "ready", url: location.href, title: document.title });
})();
