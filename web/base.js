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

  // buttons: [{label, action}] (a [label, action] pair works too)
  function toast(text, buttons, bad) {
    var box = $("toast");
    var holder = $("toastBtns");
    var list = buttons || [];
    clearTimeout(toastTimer);
    $("toastText").textContent = text == null ? "" : String(text);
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
    toastTimer = setTimeout(hideToast, list.length ? 12000 : 5000);
  }

  function busy(text) {
    if (text) {
      $("busyText").textContent = text;
      $("busy").hidden = false;
    } else {
      $("busy").hidden = true;
      $("busyText").textContent = BUSY_TEXT;
    }
  }

  function shown(e) {
    return !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  }

  // A field to type in comes first, then a button that does something, and only
  // then a close button.
  function focusFirst(overlay) {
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
    }
    setTimeout(function () {
      if (!overlay.hidden) focusFirst(overlay);
    }, 30);
  }

  function close(id) {
    var overlay = $(id);
    if (!overlay || overlay.hidden) return;
    overlay.hidden = true;
    for (var i = focusStack.length - 1; i >= 0; i--) {
      if (focusStack[i].id === id) {
        var back = focusStack[i].el;
        focusStack.splice(i, 1);
        if (back && back.focus && document.contains(back)) back.focus();
        break;
      }
    }
  }

  function ask(title, text, yes, action) {
    $("askTitle").textContent = title == null ? "" : String(title);
    $("askText").textContent = text == null ? "" : String(text);
    $("askYes").textContent = yes || "כן";
    askAction = action;
    open("askDlg");
  }

  function showAbout(first) {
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
      api("/api/adseen", { id: ad.id }).catch(noop);
      var at = ads.indexOf(ad);
      if (at >= 0) ads.splice(at, 1);
      showNews();
    });
    bar.appendChild(x);
    bar.hidden = false;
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

  function start(aboutText, handlers) {
    var h = handlers || {};
    $("aboutText").textContent = aboutText == null ? "" : String(aboutText);
    // The program stays up only while some window keeps calling.
    setInterval(function () {
      fetch("/alive", { cache: "no-store" }).catch(noop);
    }, ALIVE_MS);
    return api("/api/state").then(function (state) {
      startAction = function () {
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

  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape" && e.key !== "Esc") return;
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

  return {
    $: $,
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
