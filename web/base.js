// The shell every page builds on: calls to the program, messages, dialogs, the about
// box with the terms, the update check, announcements, links and the keep-alive.
// Pages use only the object Base; everything else stays inside.
var TOKEN = "__TOKEN__";
var Base = (function () {
  "use strict";

  var SITE = "https://velmaro.example/";
  var NO_ANSWER = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  var FAILED = "משהו לא הצליח. נסו שוב.";
  var BUSY_TEXT = "רגע...";
  var ALIVE_MS = 5000;
  var QUIET_CHECK_MS = 1500;

  var toastTimer = 0;
  var focusStack = []; // {id, el}: what had the focus when each open dialog opened
  var askAction = null;
  var startAction = null;
  var news = null; // the last /api/news answer; its ads shrink as the user closes them
  var madeInert = []; // what the shell put out of reach behind the top layer
  var covered = []; // what the busy cover marks as busy
  var busyBack = null; // what had the focus when the busy cover came

  function noop() {}

  function $(id) {
    return document.getElementById(id);
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A message as plain text, or as parts: texts, {iso: text} for a name or number kept
  // in its own direction inside the Hebrew line, and "\n" for a line break. Never markup.
  function put(node, parts) {
    node.textContent = "";
    (Array.isArray(parts) ? parts : [parts == null ? "" : String(parts)]).forEach(function (p) {
      if (p === "\n") node.appendChild(document.createElement("br"));
      else if (p && typeof p === "object") node.appendChild(el("bdi", "", p.iso == null ? "" : String(p.iso)));
      else node.appendChild(document.createTextNode(p == null ? "" : String(p)));
    });
  }

  function api(path, body) {
    var post = body !== undefined && body !== null;
    var opts = {
      method: post ? "POST" : "GET",
      headers: { "X-Token": TOKEN, "Content-Type": "application/json" },
      cache: "no-store"
    };
    if (post) opts.body = JSON.stringify(body);
    return fetch(path, opts)
      .then(function (res) {
        return res.text().then(function (text) {
          return { res: res, text: text };
        });
      })
      .catch(function () {
        throw new Error(NO_ANSWER);
      })
      .then(function (r) {
        var data;
        try {
          data = JSON.parse(r.text);
        } catch (e) {
          data = {}; // plain-text refusals (403, 405) and empty bodies
        }
        if (!r.res.ok) {
          var msg = data && typeof data.error === "string" && data.error ? data.error : FAILED;
          throw new Error(msg);
        }
        return data;
      });
  }

  // Opening addresses is the program's job, so the user's own browser gets them.
  function link(url) {
    return api("/api/link", { url: url }).catch(noop);
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = 0;
    $("toast").hidden = true;
  }

  // buttons: [{label, action}] (a [label, action] pair works too); keep: no timer, the
  // message stays until it is closed or one of its buttons is pressed.
  function toast(text, buttons, bad, keep) {
    var box = $("toast");
    var holder = $("toastBtns");
    var list = buttons || [];
    clearTimeout(toastTimer);
    put($("toastText"), text);
    holder.textContent = "";
    list.forEach(function (b) {
      var label = Array.isArray(b) ? b[0] : b.label;
      var action = Array.isArray(b) ? b[1] : b.action;
      var btn = el("button", "btn btn--gold", label);
      btn.type = "button";
      btn.addEventListener("click", function () {
        hideToast();
        if (typeof action === "function") action();
      });
      holder.appendChild(btn);
    });
    holder.hidden = list.length === 0;
    box.classList.toggle("bad", !!bad);
    // Hide and show again so a replacing message slides in too.
    box.hidden = true;
    void box.offsetWidth;
    box.hidden = false;
    if (!keep) toastTimer = setTimeout(hideToast, list.length ? 12000 : 5000);
  }

  function busy(text) {
    var cover = $("busy");
    if (text) {
      $("busyText").textContent = text;
      if (cover.hidden) {
        var f = document.activeElement;
        busyBack = f && f !== document.body ? f : null;
        cover.hidden = false;
        layers();
      }
    } else {
      var was = !cover.hidden;
      cover.hidden = true;
      $("busyText").textContent = BUSY_TEXT;
      if (was) {
        layers();
        var back = busyBack;
        busyBack = null;
        // The cover took the focus away from what it covered: give it back (or to the
        // dialog that came up meanwhile).
        if (lost() && (back || topLayer())) focusBack(back);
      }
    }
  }

  function shown(e) {
    return !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  }

  // Whether a person could put the focus on the element now: on the page, shown,
  // enabled and not behind the top layer.
  function usable(e) {
    return !!(e && e !== document.body && e.focus && e.isConnected && !e.disabled && !e.closest("[inert]") && shown(e));
  }

  // The focus went nowhere a person could use it (to the page body, or out of reach).
  function lost() {
    var f = document.activeElement;
    return !f || f === document.body || !usable(f);
  }

  var TABBABLE =
    'a[href], area[href], button, input:not([type=hidden]), select, textarea, iframe, summary, [tabindex], [contenteditable=""], [contenteditable="true"]';

  // What Tab reaches inside root, in document order; of a group of radio buttons
  // only the chosen one (or the first), as the browser does.
  function tabbables(root) {
    var all = root.querySelectorAll(TABBABLE);
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var e = all[i];
      if (e.tabIndex < 0 || !usable(e) || getComputedStyle(e).visibility === "hidden") continue;
      if (e.type === "radio" && e.name && !e.checked) {
        var group = (e.form || root).querySelectorAll('input[type=radio][name="' + e.name.replace(/["\\]/g, "\\$&") + '"]');
        var chosen = false;
        for (var g = 0; g < group.length; g++) if (group[g].checked) chosen = true;
        if (chosen || group[0] !== e) continue;
      }
      out.push(e);
    }
    return out;
  }

  // The layer that has the keyboard: the busy cover, else the open overlay that
  // comes last in document order (the one Escape closes).
  function topLayer() {
    var cover = $("busy");
    if (cover && !cover.hidden) return cover;
    var overlays = document.querySelectorAll(".overlay");
    for (var i = overlays.length - 1; i >= 0; i--) if (!overlays[i].hidden) return overlays[i];
    return null;
  }

  // Everything behind the top layer is out of reach (inert): the pointer, the
  // keyboard and assistive technology meet only the top layer. The message strip
  // lies above the dialogs and stays within reach; only the busy cover covers it.
  function layers() {
    var top = topLayer();
    var underBusy = !!top && top.id === "busy";
    var behind = [];
    for (var n = top; n && n.parentElement && n !== document.body; n = n.parentElement) {
      var kids = n.parentElement.children;
      for (var i = 0; i < kids.length; i++) {
        var k = kids[i];
        if (k === n || k.tagName === "SCRIPT" || k.tagName === "STYLE" || (!underBusy && k.id === "toast")) continue;
        behind.push(k);
      }
    }
    var keep = [];
    behind.forEach(function (e) {
      if (madeInert.indexOf(e) >= 0) keep.push(e);
      else if (!e.inert) {
        e.inert = true; // one the page made inert itself stays the page's
        keep.push(e);
      }
    });
    madeInert.forEach(function (e) {
      if (keep.indexOf(e) < 0) e.inert = false;
    });
    madeInert = keep;
    var nowCovered = underBusy ? behind : [];
    covered.forEach(function (e) {
      if (nowCovered.indexOf(e) < 0) e.removeAttribute("aria-busy");
    });
    nowCovered.forEach(function (e) {
      e.setAttribute("aria-busy", "true");
    });
    covered = nowCovered;
    // The browser leaves the focus on a control that went out of reach, where keys
    // would still reach it: it moves up to the top layer.
    var f = document.activeElement;
    if (top && f && f !== document.body && f.closest("[inert]")) {
      if (underBusy) top.focus();
      else focusFirst(top);
    }
  }

  // The first control of the page that a person can reach.
  function firstControl() {
    return tabbables(document.body)[0] || null;
  }

  // Puts the focus back on `back` when it can take it, else on the first control of
  // the top layer, else on the first control of the page.
  function focusBack(back) {
    var top = topLayer();
    if (usable(back) && (!top || top.contains(back))) {
      back.focus();
      return;
    }
    if (top) {
      if (top.id !== "busy") focusFirst(top);
      return;
    }
    var first = firstControl();
    if (first) first.focus();
  }

  // A field to type in comes first, then a button that does something, and only
  // then a close button.
  function focusFirst(overlay) {
    var chosen = overlay.querySelector("[data-first]");
    if (chosen && shown(chosen)) {
      chosen.focus();
      return;
    }
    var kinds = ["input:not([type=hidden])", "textarea", "select", "button:not(.x)"];
    for (var k = 0; k < kinds.length; k++) {
      var found = overlay.querySelectorAll(kinds[k]);
      for (var i = 0; i < found.length; i++) {
        if (!found[i].disabled && shown(found[i])) {
          found[i].focus();
          return;
        }
      }
    }
    var first = overlay.querySelector("button");
    if (first) first.focus();
  }

  function open(id) {
    var overlay = $(id);
    if (!overlay) return;
    if (overlay.hidden) {
      focusStack.push({ id: id, el: document.activeElement });
      overlay.hidden = false;
      layers();
    }
    // The dialog's content may still be filled in: its first control is found again a
    // moment later, unless the person has moved on inside it meanwhile.
    var early = overlay.contains(document.activeElement) ? document.activeElement : null;
    setTimeout(function () {
      var f = document.activeElement;
      if (!overlay.hidden && (f === early || !overlay.contains(f))) focusFirst(overlay);
    }, 30);
  }

  function close(id) {
    var overlay = $(id);
    if (!overlay || overlay.hidden) return;
    overlay.hidden = true;
    layers();
    var back = null;
    for (var i = focusStack.length - 1; i >= 0; i--) {
      if (focusStack[i].id === id) {
        back = focusStack[i].el;
        focusStack.splice(i, 1);
        break;
      }
    }
    var top = topLayer();
    if (usable(back) && (!top || top.contains(back))) {
      back.focus();
      return;
    }
    // Nothing to go back to (the dialog came when nothing had the focus, or what had
    // it is gone): a moment later, unless the page has put the focus somewhere,
    // the first control takes it rather than the page body.
    setTimeout(function () {
      if (lost()) focusBack(null);
    }, 0);
  }

  // safe: the question destroys something, so it opens with the focus on cancel and
  // Enter cannot confirm it by accident.
  function ask(title, text, yes, action, safe) {
    put($("askTitle"), title);
    put($("askText"), text);
    $("askYes").textContent = yes || "כן";
    var cancel = $("askDlg").querySelector(".foot [data-close]");
    if (cancel) cancel.toggleAttribute("data-first", !!safe);
    askAction = action;
    open("askDlg");
  }

  function showAbout(first) {
    // Once asked for, the terms stay until they are accepted: the ordinary form
    // cannot take their place.
    if (firstRunShown()) first = true;
    $("firstRun").hidden = !first;
    $("aboutX").hidden = !!first;
    $("startBtn").disabled = !$("agree").checked;
    open("about");
  }

  function firstRunShown() {
    return !$("about").hidden && !$("firstRun").hidden;
  }

  function showNews() {
    var bar = $("news");
    if (!bar) return;
    var ads = news && Array.isArray(news.ads) ? news.ads : [];
    bar.textContent = "";
    if (!ads.length) {
      bar.hidden = true;
      return;
    }
    var ad = ads[0] || {};
    var p = el("p");
    if (ad.title) {
      p.appendChild(el("b", "", String(ad.title)));
      p.appendChild(document.createTextNode(" "));
    }
    p.appendChild(document.createTextNode(ad.text == null ? "" : String(ad.text)));
    bar.appendChild(el("span", "news-sign", "📣"));
    bar.appendChild(p);
    if (ad.link) {
      var more = el("button", "btn btn--gold", ad.label || "לפרטים");
      more.type = "button";
      more.addEventListener("click", function () {
        link(ad.link);
      });
      bar.appendChild(more);
    }
    var x = el("button", "x", "×");
    x.type = "button";
    x.setAttribute("aria-label", "סגירת ההודעה");
    x.addEventListener("click", function () {
      var hadFocus = bar.contains(document.activeElement);
      api("/api/adseen", { id: ad.id }).catch(noop);
      var at = ads.indexOf(ad);
      if (at >= 0) ads.splice(at, 1);
      showNews();
      if (hadFocus && lost()) newsFocus(bar);
    });
    bar.appendChild(x);
    bar.hidden = false;
  }

  // After an announcement is closed the focus stays where the person was: on the
  // next announcement's close button, else on the control that follows the bar.
  function newsFocus(bar) {
    if (!bar.hidden) {
      var xs = bar.querySelectorAll(".x");
      if (xs.length && usable(xs[xs.length - 1])) return xs[xs.length - 1].focus();
    }
    var all = tabbables(document.body);
    for (var i = 0; i < all.length; i++) {
      if (bar.compareDocumentPosition(all[i]) & Node.DOCUMENT_POSITION_FOLLOWING) return all[i].focus();
    }
    focusBack(null);
  }

  // visible: from the about box's button, writing into updText;
  // quiet: at start, telling only about a new version, through the message strip.
  function check(visible) {
    var out = $("updText");
    if (visible) {
      out.textContent = "בודקים...";
      out.hidden = false;
    }
    return api("/api/news").then(
      function (answer) {
        var n = answer || {};
        news = n;
        if (visible) {
          if (n.error === true) {
            out.textContent = "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.";
          } else if (n.newer === true) {
            out.textContent = "יש גרסה חדשה: " + n.latest + (n.notes ? ". " + n.notes : "");
          } else {
            out.textContent = "יש לכם את הגרסה החדשה ביותר.";
          }
        }
        if (n.newer === true) {
          if (visible) {
            var get = el("button", "btn btn--gold", "⬇ להורדת הגרסה החדשה");
            get.type = "button";
            get.addEventListener("click", function () {
              link(n.url);
            });
            out.appendChild(el("br"));
            out.appendChild(get);
          } else {
            toast("יש גרסה חדשה של התוכנה (" + n.latest + "). העבודות השמורות יישארו.", [
              { label: "⬇ להורדה", action: function () { link(n.url); } }
            ]);
          }
        }
        showNews();
      },
      function () {
        if (visible) out.textContent = "לא הצלחנו לבדוק עכשיו.";
      }
    );
  }

  // The program stays up only while some window keeps calling. The calls come from a
  // dedicated worker: the browser holds back the timers of a hidden page (a
  // minimised window) to one wake-up a minute after a while, longer than the
  // program waits, but not a worker's. Where no worker can run, the page's own
  // timer calls instead.
  var KEEPER =
    "onmessage = function (e) {" +
    "  setInterval(function () { fetch(e.data.url, { cache: 'no-store' }).catch(function () {}); }, e.data.ms);" +
    "};";
  function keepAlive() {
    var url = location.origin + "/alive"; // a worker made from a blob has no address to resolve against
    var pageTimer = function () {
      setInterval(function () {
        fetch(url, { cache: "no-store" }).catch(noop);
      }, ALIVE_MS);
    };
    var keeper;
    try {
      keeper = new Worker(URL.createObjectURL(new Blob([KEEPER], { type: "text/javascript" })));
    } catch (e) {
      return pageTimer();
    }
    var failed = false;
    keeper.onerror = function () {
      if (failed) return;
      failed = true;
      keeper.terminate();
      pageTimer();
    };
    keeper.postMessage({ url: url, ms: ALIVE_MS });
  }

  function start(aboutText, handlers) {
    var h = handlers || {};
    $("aboutText").textContent = aboutText == null ? "" : String(aboutText);
    keepAlive();
    return api("/api/state").then(function (state) {
      startAction = function () {
        if (!$("agree").checked) return;
        api("/api/accept", {}).catch(noop);
        close("about");
        if (typeof h.firstRunDone === "function") h.firstRunDone();
      };
      if (!(state && state.prefs && state.prefs.accepted === true)) showAbout(true);
      setTimeout(function () {
        check(false);
      }, QUIET_CHECK_MS);
      return state;
    });
  }

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    var closer = t.closest("[data-close]");
    if (closer) {
      e.preventDefault();
      e.stopImmediatePropagation();
      close(closer.getAttribute("data-close"));
      return;
    }
    if (t.classList.contains("overlay")) {
      // The about box is left only through its own buttons.
      if (t.id !== "about") close(t.id);
      return;
    }
    var a = t.closest("a[href]");
    if (a && a.href.indexOf("https://") === 0) {
      e.preventDefault();
      link(a.href);
      return;
    }
    if (t.closest("#aboutX")) close("about");
    else if (t.closest("#toastX")) hideToast();
    else if (t.closest("#updBtn")) check(true);
    else if (t.closest("#siteBtn")) link(SITE);
    else if (t.closest("#startBtn")) {
      if (startAction) startAction();
    } else if (t.closest("#askYes")) {
      var act = askAction;
      askAction = null;
      close("askDlg");
      if (typeof act === "function") act();
    }
  });

  document.addEventListener("change", function (e) {
    if (e.target && e.target.id === "agree") $("startBtn").disabled = !e.target.checked;
  });

  // Tab and Shift+Tab go round the controls of the top layer and never leave it.
  function cycle(e) {
    var top = topLayer();
    if (!top) return;
    e.preventDefault();
    var list = top.id === "busy" ? [] : tabbables(top);
    if (!list.length) return;
    var f = document.activeElement;
    var at = list.indexOf(f);
    if (at < 0 && f && top.contains(f)) {
      // From something inside that Tab does not stop at: the next control after it.
      for (at = 0; at < list.length && !(f.compareDocumentPosition(list[at]) & Node.DOCUMENT_POSITION_FOLLOWING); at++);
      at = e.shiftKey ? at - 1 : at;
      list[(at + list.length) % list.length].focus();
      return;
    }
    if (at < 0) at = e.shiftKey ? 0 : -1;
    list[(at + (e.shiftKey ? -1 : 1) + list.length) % list.length].focus();
  }

  document.addEventListener("keydown", function (e) {
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) return cycle(e);
    if (e.key !== "Escape" && e.key !== "Esc") return;
    var top = topLayer();
    if (top && top.id === "busy") {
      e.preventDefault(); // nothing under the busy cover closes meanwhile
      return;
    }
    var overlays = document.querySelectorAll(".overlay");
    for (var i = overlays.length - 1; i >= 0; i--) {
      var o = overlays[i];
      if (o.hidden) continue;
      e.preventDefault();
      // Only the topmost dialog reacts; the first-run box cannot be left this way,
      // and then nothing under it closes either.
      if (o.id === "about" && firstRunShown()) break;
      close(o.id);
      return;
    }
    var box = $("toast");
    if (box && !box.hidden) {
      e.preventDefault();
      hideToast();
    }
  });

  // Pages may show and hide overlays of their own directly: the layers follow.
  new MutationObserver(layers).observe(document.documentElement, {
    subtree: true,
    attributes: true,
    attributeFilter: ["hidden"]
  });

  return {
    $: $,
    el: el,
    noop: noop,
    put: put,
    api: api,
    toast: toast,
    busy: busy,
    open: open,
    close: close,
    ask: ask,
    showAbout: showAbout,
    start: start
  };
})();
