// The hub page: the catalog as cards, search and filters, installs with their progress,
// the details dialog, favourites, removal and the site pages.
//
// Shape: one state object S that input handlers and answers write; a pure model that
// turns an entry and S into what its card shows; one renderer per widget; a table of
// actions. Drawing reads S only, never a value back from the page, and touches only
// what changed: the grid is built anew only when the list itself changes.

/* exported NO_ICON, BROKEN_ICON */
var NO_ICON = "__EMBLEM__"; // the picture of an entry without an icon
var BROKEN_ICON = "__EMBLEM__"; // put in place of an icon that fails to load
// One short address for the emblem: its data URL written into every card would make
// each card's icon half a hundred kilobytes of text.
(function () {
  try {
    var m = /^data:([^;,]+);base64,(.*)$/.exec(NO_ICON);
    if (!m) return;
    var bin = atob(m[2]);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    NO_ICON = BROKEN_ICON = URL.createObjectURL(new Blob([bytes], { type: m[1] }));
  } catch (e) {
    // the data URL itself stays in use
  }
})();

(function () {
  "use strict";

  var $ = Base.$;
  var el = Base.el;
  var noop = Base.noop;
  var put = Base.put;

  var LOADING = "קוראים את רשימת התוכנות מהאתר...";
  var FAILED = "משהו לא הצליח. נסו שוב.";
  var RELOAD_MS = 30 * 60 * 1000;
  var DAY_MS = 24 * 60 * 60 * 1000;
  var MB = 1048576;

  // ---------------------------------------------------------------------------------
  // State: written by input handlers and answers, read by drawing.

  var S = {
    list: [], // catalog entries from the last list answer, in its order
    installed: {}, // installed records by id
    fav: {}, // favourite ids
    site: "https://velmaro.example/", // the list answer brings the configured address
    tab: "all",
    query: "", // the search field's text as typed
    subject: "", // the chosen section, "" for all
    subjects: [], // the sections of the list, sorted
    desktop: true, // the desktop shortcut choice
    jobs: {}, // install jobs by id: records from the jobs answers, or a placeholder made at the click
    reported: {}, // ids whose job a jobs answer has reported running (a placeholder is not one)
    lastPct: {}, // where each job's bar stood at its last answer
    detId: "", // the entry the details dialog shows; "" while it is closed
    loading: false, // the busy cover is up for a list read of this page's
    polling: false,
    needReload: false,
    listError: "", // a failed list read: then no list is shown at all
    offline: null, // {at} while the list is the cached one
    offlineClosed: false,
    broken: {}, // icon addresses that failed once: the emblem from then on, so redraws do not flicker
    note: null // the message strip's content while shown: {items, jobs, seen}
  };

  // The person's view beyond the tabs, and what follows an install beyond its own job.
  var SORT_KEY = "hub.sort";
  var SORTS = ["new", "name", "upd"];
  S.sort = savedSort(); // "new" (the list's own order), "name" or "upd" (installed most recently first)
  S.updOnly = false; // only entries with an update
  S.batch = null; // an update-all under way: {ids, ended: {id: {ok, name, error}}}
  S.cancelling = {}; // ids whose cancel was asked for and whose job has not ended yet
  S.said = null; // the short note beside a control that opened something elsewhere: {parts, bad, anchor}

  function savedSort() {
    try {
      var v = window.localStorage.getItem(SORT_KEY);
      return SORTS.indexOf(v) >= 0 ? v : "new";
    } catch (e) {
      return "new"; // storage refused (a locked-down profile): the default order
    }
  }

  // ---------------------------------------------------------------------------------
  // Model: pure functions of an entry and the state.

  function text(v) {
    return v === null || v === undefined ? "" : String(v);
  }

  function own(map, key) {
    return !!map && Object.prototype.hasOwnProperty.call(map, key);
  }

  // Maps from the program are plain objects; anything else counts as empty.
  function asMap(v) {
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  }

  function part(p) {
    return /^[0-9]+$/.test(p || "") ? Number(p) : 0;
  }

  function cmp(a, b) {
    var x = (text(a) || "0").split(".");
    var y = (text(b) || "0").split(".");
    for (var i = 0; i < Math.max(x.length, y.length); i++) {
      var p = part(x[i]);
      var q = part(y[i]);
      if (p !== q) return p < q ? -1 : 1;
    }
    return 0;
  }

  function iconOf(st, it) {
    var i = text(it.icon);
    if (!i) return NO_ICON;
    if (i.indexOf("https:") === 0) return i;
    return st.site + i.replace(/^\//, "");
  }

  function shownIcon(st, it) {
    var src = iconOf(st, it);
    return own(st.broken, src) ? BROKEN_ICON : src;
  }

  function installedOf(st, it) {
    var id = text(it.id);
    return own(st.installed, id) ? st.installed[id] || null : null;
  }

  function isFav(st, it) {
    var id = text(it.id);
    return own(st.fav, id) && !!st.fav[id];
  }

  // Only a Windows program can be updated: an entry that has since become a browser
  // tool would fail its install with the no-Windows-file message.
  function hasUpd(st, it) {
    var r = installedOf(st, it);
    return !!r && !!it.windows && !!it.version && cmp(r.version, it.version) < 0;
  }

  function isNew(it, now) {
    if (!it.released) return false;
    var t = Date.parse(text(it.released));
    return !isNaN(t) && now - t < 21 * DAY_MS;
  }

  function runningJob(st, id) {
    var j = own(st.jobs, id) ? st.jobs[id] : null;
    return j && j.state === "down" ? j : null;
  }

  // Texts are lists of parts (see Base.put): {iso} keeps a number, a version or a Latin
  // name in its own direction inside the Hebrew line, so "0.0 MB" never reads "MB 0.0".
  function progressOf(st, id, j) {
    var total = Number(j.total) || 0;
    var done = Number(j.done) || 0;
    var pct = total > 0 ? Math.round((done * 100) / total) : 0;
    var width = Math.max(0, Math.min(100, pct));
    var figure = total > 0 ? pct + "%" : (done / MB).toFixed(1) + " MB";
    return {
      width: width,
      from: own(st.lastPct, id) ? st.lastPct[id] : width,
      known: total > 0,
      parts: ["מורידים ומתקינים... ", { iso: figure }]
    };
  }

  function badgesOf(st, it, now) {
    var out = [];
    var r = installedOf(st, it);
    if (it.version) out.push({ cls: "bd", parts: ["גרסה ", { iso: text(it.version) }] });
    if (r) out.push({ cls: "bd ok", parts: r.version ? ["✓ מותקנת (", { iso: text(r.version) }, ")"] : ["✓ מותקנת"] });
    if (hasUpd(st, it)) out.push({ cls: "bd up", parts: ["יש עדכון"] });
    if (isNew(it, now)) out.push({ cls: "bd new", parts: ["חדש!"] });
    if (!it.windows) out.push({ cls: "bd", parts: [text(it.category) || "כלי בדפדפן"] });
    return out;
  }

  // A button: its action, the sign shown before its words (kept out of its accessible
  // name), and its words.
  function buttonsOf(st, it, onCard) {
    var out = [];
    var gold = "btn btn--gold";
    if (it.windows) {
      if (installedOf(st, it)) {
        out.push({ cls: gold, a: "run", sign: "▶", parts: ["פתיחה"] });
        if (hasUpd(st, it)) out.push({ cls: "btn", a: "inst", sign: "⬆", parts: ["עדכון לגרסה ", { iso: text(it.version) }] });
      } else {
        out.push({ cls: gold, a: "inst", sign: "⬇", parts: ["התקנה"] });
      }
    } else if (it.url) {
      out.push({ cls: gold, a: "web", sign: "🌐", parts: ["פתיחה בדפדפן"] });
    }
    if (onCard) {
      out.push({ cls: "btn", a: "det", sign: "", parts: ["פרטים"] });
      if (st.tab === "mine" && it.windows && installedOf(st, it)) out.push({ cls: "btn btn--bad", a: "del", sign: "🗑", parts: ["הסרה"] });
    } else {
      if (it.guide) out.push({ cls: "btn", a: "guide", sign: "📘", parts: ["מדריך למשתמש"] });
      out.push({ cls: "btn", a: "page", sign: "🔗", parts: ["עמוד התוכנה באתר"] });
      if (installedOf(st, it)) out.push({ cls: "btn btn--bad", a: "del", sign: "🗑", parts: ["הסרה"] });
    }
    return out;
  }

  // What one card (or the details dialog) shows: a running job shows only its progress.
  function cardModel(st, it, now, onCard) {
    var id = text(it.id);
    var j = runningJob(st, id);
    return {
      fav: isFav(st, it),
      badges: badgesOf(st, it, now),
      progress: j ? progressOf(st, id, j) : null,
      buttons: j ? [] : buttonsOf(st, it, onCard),
      job: j ? jobLineOf(st, it, j) : null
    };
  }

  function mbText(bytes) {
    return (bytes / MB).toFixed(1);
  }

  // Beside the progress text: how much of how much, or before the site answers, the
  // catalog's size of the file (when it gives one) or that the download is about to start.
  // A job the server already runs can be cancelled; a placeholder not yet.
  function jobLineOf(st, it, j) {
    var total = Number(j.total) || 0;
    var done = Number(j.done) || 0;
    var size = Number(it.size) || 0;
    var parts;
    if (total > 0) parts = [{ iso: mbText(done) }, " מתוך ", { iso: mbText(total) + " MB" }];
    else if (total < 0) parts = ["האתר לא מסר את גודל הקובץ"];
    else if (size > 0) parts = ["גודל הקובץ: ", { iso: mbText(size) + " MB" }];
    else parts = ["ממתינים לתשובה מהאתר..."];
    var id = text(it.id);
    if (own(st.cancelling, id)) return { parts: ["מבטלים..."], cancel: false };
    return { parts: parts, cancel: own(st.reported, id) };
  }

  // The orders of the sort choice, as comparisons of two entries (ties keep the list's order).
  var collator = new Intl.Collator("he");
  var ORDERS = {
    name: function (st, a, b) {
      return collator.compare(text(a.name), text(b.name));
    },
    upd: function (st, a, b) {
      var x = installedOf(st, a);
      var y = installedOf(st, b);
      if (!x || !y) return x ? -1 : y ? 1 : 0;
      var p = text(x.at);
      var q = text(y.at);
      return p === q ? 0 : p > q ? -1 : 1;
    }
  };

  // The message of an install that failed: it can be tried again, and an error that
  // points at the site or a filter can be taken to the program's page there.
  function retryOf(id, name, error) {
    var out = [{ label: "🔄 נסו שוב", a: "inst", id: id, name: name }];
    if (/הסינון|באתר|מהאתר|\(קוד [0-9]+\)|אין קובץ התקנה/.test(error)) out.push({ label: "🔗 עמוד התוכנה באתר", a: "page", id: id, name: name });
    return out;
  }

  // After update-all: how many were updated, and each that failed with its error.
  function summaryOf(batch) {
    var ok = 0;
    var failed = [];
    batch.ids.forEach(function (id) {
      var e = batch.ended[id];
      if (e.ok) ok++;
      else failed.push(e);
    });
    var parts = failed.length
      ? ["עודכנו ", { iso: String(ok) }, " מתוך ", { iso: String(batch.ids.length) }, " תוכנות."]
      : ["✓ כל התוכנות עודכנו (", { iso: String(ok) }, ")."];
    var buttons = [];
    failed.forEach(function (e) {
      parts.push("\n", "לא עודכנה: ", { iso: e.name }, ": " + e.error);
      buttons.push({ label: "🔄 נסו שוב: " + e.name, a: "inst", id: e.id, name: e.name });
    });
    return { parts: parts, buttons: buttons, bad: failed.length > 0 };
  }

  // Search that forgives: niqqud and cantillation marks, geresh and gershayim and the
  // quote marks typed for them are left out, final letters count as their plain forms,
  // and Latin letters are case-free. Each character maps on its own, so whatever the
  // plain rule finds is still found.
  var FINALS = { "ך": "כ", "ם": "מ", "ן": "נ", "ף": "פ", "ץ": "צ" };
  // U+0591-U+05BD, U+05BF, U+05C1-U+05C2, U+05C4-U+05C5, U+05C7: the marks; U+05F3, U+05F4
  // and the quote marks: geresh, gershayim and what is typed for them.
  var MARKS = /[\u0591-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7\u05F3\u05F4'"`\u2018\u2019\u201C\u201D]/g;
  function fold(s) {
    return s
      .toLowerCase()
      .replace(MARKS, "")
      .replace(/[ךםןףץ]/g, function (c) {
        return FINALS[c];
      });
  }

  function words(query) {
    var q = query.trim();
    return q ? q.split(/\s+/).map(fold).filter(Boolean) : [];
  }

  function haystack(it) {
    var tags = Array.isArray(it.tags) ? it.tags : [];
    return fold([it.name, it.description, it.section].concat(tags).map(text).join(" "));
  }

  function onTab(st, it, tab) {
    if (st.updOnly && !hasUpd(st, it)) return false;
    if (tab === "win") return !!it.windows;
    if (tab === "web") return !it.windows;
    if (tab === "mine") return !!installedOf(st, it);
    if (tab === "fav") return isFav(st, it);
    return true;
  }

  // w: the folded search words; hay: gives the entry's folded text (made only when a
  // search needs it).
  function keep(st, it, w, hay) {
    if (st.subject && text(it.section) !== st.subject) return false;
    if (!onTab(st, it, st.tab)) return false;
    if (!w.length) return true;
    hay = hay();
    for (var i = 0; i < w.length; i++) if (hay.indexOf(w[i]) < 0) return false;
    return true;
  }

  function countsOf(st) {
    var n = { all: st.list.length, win: 0, web: 0, mine: 0, fav: 0, upd: 0 };
    st.list.forEach(function (it) {
      if (it.windows) n.win++;
      else n.web++;
      if (installedOf(st, it)) n.mine++;
      if (isFav(st, it)) n.fav++;
      if (hasUpd(st, it)) n.upd++;
    });
    return n;
  }

  // The empty grid's text: a tab that has entries, hidden only by the search or the
  // subject, says that nothing matched; only an empty "mine" or "fav" tab says so itself.
  function emptyOf(st, counts) {
    var own = counts[st.tab] > 0;
    if (st.tab === "mine" && !own) return { parts: ['עוד לא הותקנו תוכנות. בחרו תוכנה ולחצו "התקנה".'], request: false };
    if (st.tab === "fav" && !own) return { parts: ["עוד אין מועדפים. לחיצה על הכוכב בפינת התוכנה מוסיפה אותה לכאן."], request: false };
    return { parts: ["לא נמצאה תוכנה מתאימה. אפשר לבקש שנבנה אותה!"], request: st.tab !== "mine" && st.tab !== "fav" };
  }

  function offlineParts(at) {
    var out = ["אין חיבור לאתר כרגע. מוצגת הרשימה האחרונה שנקראה"];
    if (at) {
      var d = new Date(at);
      out.push(" (", { iso: isNaN(d.getTime()) ? text(at) : d.toLocaleDateString("he-IL", { dateStyle: "short" }) }, ")");
    }
    out.push(". התוכנות המותקנות נפתחות כרגיל.");
    return out;
  }

  function find(id) {
    for (var i = 0; i < S.list.length; i++) if (text(S.list[i].id) === id) return S.list[i];
    return null;
  }

  // ---------------------------------------------------------------------------------
  // Widgets: one renderer each, used by the grid and the details dialog alike.

  // A sign before the words, hidden from screen readers so names read as words.
  function fillLabel(node, sign, parts) {
    node.textContent = "";
    if (sign) {
      var s = el("span", "", sign);
      s.setAttribute("aria-hidden", "true");
      node.appendChild(s);
      node.appendChild(document.createTextNode(" "));
    }
    var rest = el("span");
    put(rest, parts);
    node.appendChild(rest);
  }

  // nameId: the element that names the entry; each button is named by its own words
  // followed by the entry's name, so twelve "פרטים" buttons are told apart.
  function renderButton(b, idBase, nameId) {
    var btn = el("button", b.cls);
    btn.type = "button";
    btn.setAttribute("data-a", b.a);
    btn.id = idBase + b.a;
    btn.setAttribute("aria-labelledby", btn.id + " " + nameId);
    fillLabel(btn, b.sign, b.parts);
    return btn;
  }

  function renderProgress(p) {
    var box = el("div", "prog");
    box.tabIndex = -1;
    box.setAttribute("data-prog", "1");
    var track = el("div", "track");
    track.setAttribute("role", "progressbar");
    track.setAttribute("aria-valuemin", "0");
    track.setAttribute("aria-valuemax", "100");
    var fill = el("i");
    fill.style.setProperty("--from", p.from + "%");
    track.appendChild(fill);
    box.appendChild(track);
    box.appendChild(el("span", "ptext"));
    updateProgress(box, p);
    return box;
  }

  // A bar that stays moves on in place: it keeps the focus and grows from where it stood.
  function updateProgress(box, p) {
    var track = box.firstChild;
    var label = box.lastChild;
    put(label, p.parts);
    track.setAttribute("aria-label", label.textContent);
    if (p.known) track.setAttribute("aria-valuenow", String(p.width));
    else track.removeAttribute("aria-valuenow");
    track.firstChild.style.setProperty("--to", p.width + "%");
  }

  function renderBadges(holder, badges) {
    holder.textContent = "";
    badges.forEach(function (b) {
      // One inner line: a badge lays out as a flex box, which would drop the space
      // before an isolated figure.
      var s = el("span", b.cls);
      var line = el("span");
      put(line, b.parts);
      s.appendChild(line);
      holder.appendChild(s);
    });
  }

  function renderStar(star, on) {
    star.className = on ? "star on" : "star";
    star.textContent = on ? "★" : "☆";
    star.setAttribute("aria-label", on ? "הסרה מהמועדפים" : "הוספה למועדפים");
  }

  function focusWithin(holder) {
    var f = document.activeElement;
    if (!f || !holder.contains(f)) return null;
    return f.getAttribute("data-a") || (f.hasAttribute("data-prog") ? "prog" : "any");
  }

  // The button row or the progress, whichever the model says. When the focus was inside,
  // it moves to the same control, or to what took its place.
  function renderActs(holder, m, idBase, nameId) {
    var had = focusWithin(holder);
    var bar = holder.firstChild && holder.firstChild.classList.contains("prog") ? holder.firstChild : null;
    if (m.progress && bar) {
      updateProgress(bar, m.progress);
      return;
    }
    holder.textContent = "";
    if (m.progress) holder.appendChild(renderProgress(m.progress));
    else m.buttons.forEach(function (b) {
      holder.appendChild(renderButton(b, idBase, nameId));
    });
    if (had) {
      // A bar that ends gives the focus to the row's first button, the entry's main action.
      var tries = had === "prog" ? ["[data-prog]", "[data-a]"] : ['[data-a="' + had + '"]', "[data-prog]", '[data-a="det"]', "[data-a]"];
      for (var t = 0; t < tries.length; t++) {
        var target = holder.querySelector(tries[t]);
        if (target) return target.focus();
      }
    }
  }

  // The line under a running job's bar: its sizes and, once the program runs it, the
  // cancel button. Kept apart from the button row, whose text is the progress alone.
  // When the cancel button had the focus and goes, the row's first control takes it.
  function renderJobLine(line, acts, job, idBase, nameId) {
    var had = focusWithin(line);
    line.textContent = "";
    line.hidden = !job;
    if (job) {
      var t = el("span", "jsize");
      put(t, job.parts);
      line.appendChild(t);
      if (job.cancel) line.appendChild(renderButton({ cls: "btn btn--bad jcancel", a: "cancel", sign: "⏹", parts: ["ביטול"] }, idBase, nameId));
    }
    if (had) {
      var back = line.querySelector("[data-a]") || acts.querySelector("[data-prog], [data-a]");
      if (back) back.focus();
    }
  }

  // What a widget showed last, as text, so a redraw writes only what changed.
  function sig(v) {
    return JSON.stringify(v);
  }

  // ---------------------------------------------------------------------------------
  // The grid: cards kept by id; a card is built once per list and then updated in place.

  var V = {
    cards: {}, // id -> {it, n, el, star, badges, acts, sig: {}}
    order: [], // the built cards, in the order shown
    box: null, // the empty text or the failure, when shown
    list: null, // the list the cards were built from
    subjects: null, // the subjects the list of options was made from
    offSig: "", // the date the offline note was written with
    gen: 0, // counts the grids built: a batch meant for an earlier one is dropped
    hay: [], // each entry's folded text, by its place in the list, once searched
    shownKey: "", // what the cards were last placed for: search, subject, tab and the counts
    shown: 0, // how many entries the search, the subject and the tab keep
    detSig: {}, // what the details dialog's badges and buttons showed last
    detItem: null, // the entry the details dialog's texts were written for
    queue: [], // the entries' places in the list, in the order their cards are built
    warm: null, // the unseen card of warmFonts, until it is laid out
    covered: null // the card control that had the focus when the busy cover came
  };

  var proto = (function () {
    var c = el("article", "card");
    c.tabIndex = 0; // Enter or Space opens its details
    var star = el("button", "star");
    star.type = "button";
    star.setAttribute("data-a", "fav");
    star.title = "מועדפים";
    c.appendChild(star);
    var head = el("div", "chead");
    var img = el("img", "ic");
    img.alt = "";
    img.width = 64;
    img.height = 64;
    img.setAttribute("loading", "lazy");
    img.decoding = "async"; // a frame never waits for an icon to be drawn
    head.appendChild(img);
    var names = el("div");
    names.appendChild(el("h2"));
    names.appendChild(el("p", "subj"));
    head.appendChild(names);
    c.appendChild(head);
    c.appendChild(el("p", "desc"));
    c.appendChild(el("div", "badges"));
    c.appendChild(el("div", "acts"));
    var line = el("div", "jobline");
    line.hidden = true;
    c.appendChild(line);
    return c;
  })();

  function buildCard(it, n, now) {
    var id = text(it.id);
    var c = proto.cloneNode(true);
    var star = c.firstChild;
    var head = star.nextSibling;
    var img = head.firstChild;
    var h = img.nextSibling.firstChild;
    var desc = head.nextSibling;
    var badges = desc.nextSibling;
    var acts = badges.nextSibling;
    var nameId = "cn" + n;
    c.setAttribute("data-id", id);
    c.setAttribute("aria-labelledby", nameId);
    star.id = "cs" + n;
    star.setAttribute("aria-labelledby", star.id + " " + nameId);
    img.setAttribute("data-src", iconOf(S, it));
    img.src = shownIcon(S, it);
    h.id = nameId;
    h.textContent = text(it.name);
    h.nextSibling.textContent = text(it.section);
    desc.textContent = text(it.description);
    var card = { it: it, n: n, el: c, star: star, badges: badges, acts: acts, sig: {} };
    updateCard(card, now);
    return card;
  }

  function updateCard(card, now) {
    var m = cardModel(S, card.it, now, true);
    var s = card.sig;
    if (s.fav !== m.fav) renderStar(card.star, (s.fav = m.fav));
    var b = sig(m.badges);
    if (s.badges !== b) renderBadges(card.badges, m.badges), (s.badges = b);
    var a = sig(m.progress ? { p: m.progress.parts, w: m.progress.width } : m.buttons);
    if (s.acts !== a) renderActs(card.acts, m, "c" + card.n, "cn" + card.n), (s.acts = a);
    var jl = sig(m.job);
    if (s.job !== jl) renderJobLine(card.el.lastChild, card.acts, m.job, "c" + card.n, "cn" + card.n), (s.job = jl);
  }

  // The first cards' frame would otherwise wait for the fonts their words need: each
  // size and weight of the card's texts, and the fallback faces for Hebrew, Latin,
  // figures and signs, is looked up once per window, at a few milliseconds each. One
  // card that nobody sees, with every kind of text and control a card shows, is laid out
  // while the list is on its way, and goes once that frame is done.
  function warmFonts() {
    var box = el("div", "warm");
    box.setAttribute("aria-hidden", "true");
    box.inert = true;
    var c = proto.cloneNode(true);
    var star = c.firstChild;
    var head = star.nextSibling;
    var names = head.firstChild.nextSibling;
    var desc = head.nextSibling;
    renderStar(star, true);
    var off = star.cloneNode(false);
    renderStar(off, false);
    c.insertBefore(off, head);
    head.removeChild(head.firstChild); // no picture is asked for
    names.firstChild.textContent = "לוח שנה Abc 123";
    names.lastChild.textContent = "יהדות";
    desc.textContent = "כלי פשוט להדפסת לוח שנה, PDF 2.0.";
    renderBadges(desc.nextSibling, [
      { cls: "bd", parts: ["גרסה ", { iso: "1.2.3-beta" }] },
      { cls: "bd ok", parts: ["✓ מותקנת (", { iso: "0.9" }, ")"] },
      { cls: "bd up", parts: ["יש עדכון"] },
      { cls: "bd new", parts: ["חדש!"] }
    ]);
    var acts = desc.nextSibling.nextSibling;
    var buttons = [
      { cls: "btn btn--gold", a: "run", sign: "▶", parts: ["פתיחה"] },
      { cls: "btn", a: "upd", sign: "⬆", parts: ["עדכון לגרסה ", { iso: "1.2" }] },
      { cls: "btn btn--gold", a: "inst", sign: "⬇", parts: ["התקנה"] },
      { cls: "btn btn--gold", a: "web", sign: "🌐", parts: ["פתיחה בדפדפן"] },
      { cls: "btn", a: "det", sign: "", parts: ["פרטים"] },
      { cls: "btn btn--bad", a: "del", sign: "🗑", parts: ["הסרה"] }
    ];
    renderActs(acts, { buttons: buttons }, "cw", "cwn");
    acts.appendChild(renderProgress({ width: 50, from: 50, known: true, parts: ["מורידים ומתקינים... ", { iso: "50%" }] }));
    renderJobLine(c.lastChild, acts, { parts: [{ iso: "1.5" }, " מתוך ", { iso: "48.0 MB" }], cancel: true }, "cw", "cwn");
    box.appendChild(c);
    document.body.appendChild(box);
    V.warm = box;
    // Removed after the next frame's layout: a task posted from its animation callback
    // runs once that frame is done.
    requestAnimationFrame(function () {
      setTimeout(dropWarm, 0);
    });
  }

  function dropWarm() {
    if (V.warm) V.warm.remove();
    V.warm = null;
  }

  // Only the cards that the window can show are built at once; the rest are built
  // while the browser is idle, so the first frame lays out and paints only what is seen
  // and no later frame waits for a batch.
  var CARD_LEAST = 240; // px: the shortest a card can be (icon row, three lines, buttons)

  // Cards per row from the grid's resolved columns, rows from the grid's top to the
  // window's bottom at the shortest card, so the window is never left short, scrolled
  // down or not.
  function cardsInView(grid) {
    var box = grid.getBoundingClientRect();
    var style = getComputedStyle(grid);
    var cols = style.gridTemplateColumns.split(" ").filter(function (t) {
      return /px$/.test(t);
    }).length;
    var rows = Math.ceil((window.innerHeight - box.top) / (CARD_LEAST + (parseFloat(style.rowGap) || 0)));
    return Math.max(1, cols) * Math.max(1, rows);
  }

  // view: how many cards the window can show (cardsInView), measured before the
  // drawing changed anything, so that reading it lays nothing out.
  function buildGrid(now, view) {
    var grid = $("grid");
    var back = focusKey() || V.covered;
    var upTo = view;
    V.cards = {};
    V.order = [];
    V.gen++;
    V.list = S.list;
    V.hay = [];
    grid.textContent = "";
    V.box = null;
    V.shownKey = "";
    V.queue = buildOrder();
    // The card that had the focus is built at once too, so it can take the focus back.
    for (var q = 0; back && q < V.queue.length; q++) if (text(S.list[V.queue[q]].id) === back.id) upTo = Math.max(upTo, q + 1);
    buildSome(function (built) {
      return built < upTo;
    }, now);
    placeCards();
    if (back) restoreFocus(back);
  }

  // The entries' places in the list, in the order their cards are built: the order
  // they are shown in, those that the search, the subject and the tab keep first, so the
  // cards built at once are the ones at the top of the grid.
  function buildOrder() {
    var by = own(ORDERS, S.sort) ? ORDERS[S.sort] : null;
    var w = words(S.query);
    var at = S.list.map(function (it, i) {
      return i;
    });
    if (by) at.sort(function (a, b) {
      return by(S, S.list[a], S.list[b]) || a - b;
    });
    var kept = [];
    var rest = [];
    at.forEach(function (i) {
      (keep(S, S.list[i], w, hayAt(i)) ? kept : rest).push(i);
    });
    return kept.concat(rest);
  }

  var idle = window.requestIdleCallback || function (f) {
    requestAnimationFrame(function () {
      setTimeout(function () {
        f({ timeRemaining: function () { return 8; } });
      }, 0);
    });
  };

  function buildSome(more, now) {
    var built = 0;
    while (V.order.length < S.list.length && more(built)) {
      var i = V.queue[V.order.length];
      var card = buildCard(S.list[i], i, now);
      V.cards[text(S.list[i].id)] = card;
      V.order.push(card);
      built++;
    }
    if (V.order.length < S.list.length) {
      var gen = V.gen;
      idle(function (deadline) {
        if (gen !== V.gen) return;
        buildSome(function (n) {
          return n < 10 || deadline.timeRemaining() > 2;
        }, Date.now());
        placeCards();
        if (V.box) $("grid").appendChild(V.box); // stays last
      }, { timeout: 200 });
    }
  }

  function focusKey() {
    var f = document.activeElement;
    var c = f && f.closest ? f.closest("#grid .card") : null;
    return c ? { id: c.getAttribute("data-id"), a: f.getAttribute("data-a") || "" } : null;
  }

  function restoreFocus(k) {
    if (document.activeElement && document.activeElement !== document.body) return;
    focusCard(k);
  }

  // The same control of the same card, or the card's first control.
  function focusCard(k) {
    var card = own(V.cards, k.id) ? V.cards[k.id] : null;
    if (!card || !card.el.parentNode) return;
    var target = card.el.querySelector('[data-a="' + k.a + '"]') || card.el.querySelector("[data-prog], [data-a]");
    if (target) target.focus();
  }

  // Shows the cards that the search, the subject and the tab keep, in list order: cards
  // that go are taken out of the grid, cards that come are put back in their place.
  // The built cards in the chosen order; sorted again only when the order or the cards change.
  function sortCards() {
    // Only the "upd" order depends on what is installed.
    var key = S.sort + ":" + V.order.length + ":" + (S.sort === "upd" ? sig(S.installed) : "");
    if (V.sortedKey === key && V.sortedGen === V.gen) return;
    V.sortedKey = key;
    V.sortedGen = V.gen;
    var by = own(ORDERS, S.sort) ? ORDERS[S.sort] : null;
    V.order.sort(function (a, b) {
      return (by ? by(S, a.it, b.it) : 0) || a.n - b.n;
    });
  }

  function placeCards() {
    sortCards();
    var grid = $("grid");
    var had = focusKey();
    var w = words(S.query);
    var node = grid.firstChild;
    var shown = 0;
    for (var i = 0; i < V.order.length; i++) {
      var card = V.order[i];
      var c = card.el;
      if (keep(S, card.it, w, hayAt(card.n))) {
        shown++;
        if (c === node) node = node.nextSibling;
        else grid.insertBefore(c, node);
      } else if (c.parentNode) {
        if (c === node) node = node.nextSibling;
        grid.removeChild(c);
      }
    }
    if (had) keepFocus(had);
    return shown;
  }

  // The focused card left the grid (a search, a tab, a favourite taken off on its own
  // tab): the focus goes to the same control of the next card shown, else the one before,
  // else the chosen tab.
  function keepFocus(k) {
    var f = document.activeElement;
    if (f && f !== document.body && document.contains(f)) return;
    var at = -1;
    for (var i = 0; i < V.order.length; i++) if (text(V.order[i].it.id) === k.id) at = i;
    var pick = null;
    for (var n = at + 1; at >= 0 && n < V.order.length && !pick; n++) if (V.order[n].el.parentNode) pick = V.order[n];
    for (var p = at - 1; p >= 0 && !pick; p--) if (V.order[p].el.parentNode) pick = V.order[p];
    var target = pick ? pick.el.querySelector('[data-a="' + k.a + '"]') || pick.el.querySelector("[data-a]") : $("tab-" + S.tab);
    if (target) target.focus();
  }

  // Each entry's folded text, made at the first search after the list came.
  function hayAt(at) {
    return function () {
      if (V.hay[at] === undefined) V.hay[at] = haystack(S.list[at]);
      return V.hay[at];
    };
  }

  function shownCount() {
    var w = words(S.query);
    var n = 0;
    for (var i = 0; i < S.list.length; i++) if (keep(S, S.list[i], w, hayAt(i))) n++;
    return n;
  }

  function showBox(box) {
    var grid = $("grid");
    if (V.box) V.box.remove();
    V.box = box;
    if (box) grid.appendChild(box);
  }

  function emptyBox(e) {
    var box = el("div", "empty");
    put(box, e.parts);
    if (e.request) {
      box.appendChild(el("br"));
      box.appendChild(el("br"));
      var b = el("button", "btn btn--gold");
      b.type = "button";
      b.setAttribute("data-open", "request");
      fillLabel(b, "💡", ["בקשת תוכנה"]);
      box.appendChild(b);
    }
    return box;
  }

  function failBox(message) {
    var box = el("div", "fail");
    box.setAttribute("role", "alert");
    box.appendChild(el("p", "", message));
    var b = el("button", "btn btn--gold");
    b.type = "button";
    b.id = "retry";
    fillLabel(b, "🔄", ["לנסות שוב"]);
    box.appendChild(b);
    return box;
  }

  // ---------------------------------------------------------------------------------
  // Drawing. ch says what changed: list (a list answer or its failure), ids (entries
  // whose job, install or favourite changed), filter (search, subject, tab, or anything
  // that moves entries between tabs).

  function draw(ch) {
    ch = ch || {};
    var now = Date.now();
    var view = ch.list ? cardsInView($("grid")) : 0;
    dropWarm();
    var counts = countsOf(S);
    drawHeader(counts);

    if (S.listError) {
      if (V.order.length || !V.box || V.box.failed !== S.listError) {
        V.cards = {};
        V.order = [];
        V.list = null;
        $("grid").textContent = "";
        V.box = null;
        var fb = failBox(S.listError);
        fb.failed = S.listError;
        showBox(fb);
      }
      V.shownKey = "";
      $("cnt").textContent = "";
    } else {
      if (ch.list) {
        // The grid is built anew only when the entries themselves changed.
        if (!V.list || sig(V.list) !== sig(S.list)) {
          buildGrid(now, view);
        } else {
          V.list = S.list;
          V.order.forEach(function (c) {
            c.it = S.list[c.n];
            updateCard(c, now);
          });
        }
      } else {
        (ch.ids || []).forEach(function (id) {
          if (own(V.cards, id)) updateCard(V.cards[id], now);
        });
      }
      var filterKey = sig([S.query, S.subject, S.tab, counts.mine, counts.fav, S.updOnly, counts.upd, S.sort]);
      if (ch.list || ch.filter || filterKey !== V.shownKey) {
        V.shownKey = filterKey;
        placeCards();
        V.shown = shownCount();
        var e = V.shown ? null : emptyOf(S, counts);
        if (sig(e) !== sig(V.box && V.box.empty)) {
          var box = e ? emptyBox(e) : null;
          if (box) box.empty = e;
          showBox(box);
        } else if (V.box) {
          $("grid").appendChild(V.box); // stays last
        }
      }
      var n = S.list.length;
      $("cnt").textContent = V.shown === n ? n + " תוכנות וכלים" : "נמצאו " + V.shown + " מתוך " + n;
    }

    if (S.detId && (ch.list || (ch.ids || []).indexOf(S.detId) >= 0 || ch.det)) drawDetails(now);
  }

  function drawHeader(counts) {
    var c = S.listError ? { all: 0, win: 0, web: 0, mine: 0, fav: 0, upd: 0 } : counts;
    $("nAll").textContent = c.all;
    $("nWin").textContent = c.win;
    $("nWeb").textContent = c.web;
    $("nMine").textContent = c.mine;
    $("nFav").textContent = c.fav;
    $("updAll").hidden = c.upd === 0;
    $("updN").textContent = "(" + c.upd + ")";
    // Without updates there is nothing to show only them: the toggle goes, and is off.
    if (c.upd === 0) S.updOnly = false;
    $("updOnly").hidden = c.upd === 0;
    $("updOnly").setAttribute("aria-pressed", S.updOnly ? "true" : "false");
    $("updOnly").classList.toggle("on", S.updOnly);
    $("nUpd").textContent = c.upd;
    $("sort").value = S.sort;
    $("qX").hidden = S.query === "";
    $("desk").checked = S.desktop;
    var off = S.offline && !S.offlineClosed && !S.listError;
    $("offline").hidden = !off;
    var offSig = off ? sig(S.offline.at) : "";
    if (off && V.offSig !== offSig) put($("offText"), offlineParts(S.offline.at));
    V.offSig = offSig;

    var tabs = $("tabs").querySelectorAll("[data-t]");
    for (var i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute("data-t") === S.tab;
      tabs[i].classList.toggle("on", on);
      tabs[i].setAttribute("aria-selected", on ? "true" : "false");
      tabs[i].tabIndex = on ? 0 : -1;
      if (on) $("grid").setAttribute("aria-labelledby", tabs[i].id);
    }
    var sec = $("sec");
    if (V.subjects !== S.subjects) {
      V.subjects = S.subjects;
      sec.textContent = "";
      sec.appendChild(new Option("כל הנושאים", ""));
      S.subjects.forEach(function (n) {
        sec.appendChild(new Option(n, n));
      });
    }
    sec.value = S.subject;
  }

  function drawDetails(now) {
    var it = find(S.detId);
    if (!it) return;
    if (V.detItem !== it) {
      V.detItem = it;
      V.detSig = {};
      var img = $("dIcon");
      var src = iconOf(S, it);
      if (img.getAttribute("data-src") !== src) {
        img.setAttribute("data-src", src);
        img.src = shownIcon(S, it);
      }
      $("dName").textContent = text(it.name);
      $("dSec").textContent = [text(it.section), text(it.category)].filter(Boolean).join(" · ");
      $("dDesc").textContent = text(it.description);
    }
    var m = cardModel(S, it, now, false);
    var tags = (Array.isArray(it.tags) ? it.tags : []).map(text).filter(function (t) {
      return t.indexOf("גרסה") < 0;
    });
    var badges = m.badges.concat(tags.map(function (t) {
      return { cls: "bd", parts: [t] };
    }));
    var b = sig(badges);
    if (V.detSig.badges !== b) renderBadges($("dTags"), badges), (V.detSig.badges = b);
    var acts = $("dActs");
    acts.setAttribute("data-id", S.detId);
    var a = sig([S.detId, m.progress ? { p: m.progress.parts, w: m.progress.width } : m.buttons]);
    if (V.detSig.acts !== a) renderActs(acts, m, "d", "dName"), (V.detSig.acts = a);
    var dl = sig([S.detId, m.job]);
    $("dJob").setAttribute("data-id", S.detId);
    if (V.detSig.job !== dl) renderJobLine($("dJob"), acts, m.job, "d", "dName"), (V.detSig.job = dl);
  }

  // ---------------------------------------------------------------------------------
  // Messages. A job's message that comes while another is shown and not yet acted on
  // joins it in the strip instead of replacing it, so no error goes by unseen.

  function showNote() {
    var n = S.note;
    var parts = [];
    var buttons = [];
    n.items.forEach(function (m, i) {
      if (i) parts.push("\n");
      parts = parts.concat(m.parts);
      buttons = buttons.concat(toastButtons(m, n.items.length > 1));
    });
    // An error stays until the person closes it or acts on it.
    var bad = n.items.some(function (m) {
      return m.bad;
    });
    Base.toast(parts, buttons, bad, bad);
  }

  // Buttons given as an action on an entry ({label, a, id, name}) act on it; in a strip
  // that holds several messages each names its program.
  function toastButtons(m, several) {
    return (m.buttons || []).map(function (b) {
      if (!b.a) return b;
      var label = several && b.name && b.label.indexOf(b.name) < 0 ? b.label + ": " + b.name : b.label;
      return { label: label, action: function () { act(b.id, b.a); } };
    });
  }

  // A short note beside the control that opened something outside the window (the
  // browser, the file manager), where nothing else would show that it happened.
  var SAID_MS = 2600;
  var saidTimer = 0;
  function say(from, parts, bad) {
    var r = from && from.isConnected ? from.getBoundingClientRect() : null;
    S.said = { parts: parts, bad: !!bad, host: (from && from.closest && from.closest(".overlay")) || null, at: r ? { x: r.left + r.width / 2, y: r.top } : null };
    drawSaid();
    clearTimeout(saidTimer);
    saidTimer = setTimeout(function () {
      S.said = null;
      drawSaid();
    }, SAID_MS);
  }

  function drawSaid() {
    var b = $("said");
    if (!S.said) {
      b.hidden = true;
      return;
    }
    // Inside an open dialog, so that it shows above it and is read out from there.
    var host = S.said.host && !S.said.host.hidden ? S.said.host : document.body;
    if (b.parentNode !== host) host.appendChild(b);
    put(b, S.said.parts);
    b.classList.toggle("bad", S.said.bad);
    b.hidden = false;
    var at = S.said.at;
    var w = b.offsetWidth;
    var x = at ? at.x - w / 2 : (window.innerWidth - w) / 2;
    b.style.left = Math.max(8, Math.min(window.innerWidth - w - 8, x)) + "px";
    b.style.top = (at ? Math.max(8, at.y - b.offsetHeight - 10) : window.innerHeight - b.offsetHeight - 150) + "px";
  }

  function tell(m, fromJob) {
    if (fromJob && S.note && S.note.jobs && !S.note.seen) S.note.items.push(m);
    else S.note = { items: [m], jobs: !!fromJob, seen: false };
    showNote();
  }

  function fail(e) {
    tell({ parts: [(e && e.message) || FAILED], bad: true });
  }

  function open(path, from, said) {
    return Base.api("/api/hub/open", { path: path }).then(function () {
      if (from) say(from, said || ["✓ נפתח בדפדפן"]);
    }, fail);
  }

  function launch(id, name) {
    Base.api("/api/hub/launch", { id: id }).then(function () {
      tell({ parts: ["פותחים את ", { iso: name }, "..."] });
    }, fail);
  }

  // ---------------------------------------------------------------------------------
  // Reading the list

  function load(quiet) {
    var back = quiet ? null : focusKey();
    if (back) V.covered = back;
    if (!quiet) {
      S.loading = true;
      Base.busy(LOADING);
    }
    return Base.api("/api/hub/list")
      .then(
        function (d) {
          d = d || {};
          S.list = Array.isArray(d.list) ? d.list.filter(function (it) { return it && typeof it === "object"; }) : [];
          S.installed = asMap(d.installed);
          S.fav = asMap(d.fav);
          if (typeof d.site === "string" && d.site) S.site = d.site;
          S.desktop = d.desktop !== false;
          S.offline = d.live === true ? null : { at: d.at };
          S.offlineClosed = false;
          S.listError = "";
          var names = [];
          S.list.forEach(function (it) {
            var s = text(it.section);
            if (s && names.indexOf(s) < 0) names.push(s);
          });
          names.sort();
          S.subjects = names;
          if (names.indexOf(S.subject) < 0) S.subject = "";
          draw({ list: true });
        },
        function (e) {
          // A quiet read behind a list on show leaves that list as it is; otherwise the
          // failure is the whole story: no cards, counts or offline note from before.
          if (quiet && S.list.length && !S.listError) return;
          S.listError = (e && e.message) || FAILED;
          S.list = [];
          S.installed = {};
          S.subjects = [];
          S.subject = "";
          S.offline = null;
          draw({ list: true });
        }
      )
      .then(function () {
        // Only the cover this page put up: another task may have shown its own meanwhile.
        if (!quiet && S.loading) {
          S.loading = false;
          Base.busy("");
        }
        // The cover gives the focus back to what it covered; when a new grid replaced that
        // card, its successor takes it.
        var f = document.activeElement;
        var at = f && f.closest ? f.closest("#grid .card") : null;
        if (back && (!at || at.getAttribute("data-id") !== back.id) && !dialogOpen()) focusCard(back);
        if (back && V.covered === back) V.covered = null;
      });
  }

  // ---------------------------------------------------------------------------------
  // Installs and the jobs answers

  function startPoll() {
    if (S.polling) return;
    S.polling = true;
    setTimeout(poll, 300);
  }

  function finished(id, j) {
    var it = find(id);
    var name = text(j.name);
    var wasCancelled = own(S.cancelling, id);
    delete S.cancelling[id];
    if (batchEnded(id, j, it)) return;
    if (j.state === "cancelled") {
      tell({ parts: cancelledParts(id, name || (it ? text(it.name) : "")) }, true);
    } else if (j.state === "error") {
      var error = text(j.error) || FAILED;
      tell({
        parts: name ? [{ iso: name }, ": " + error] : [error],
        bad: true,
        buttons: wasCancelled ? [] : retryOf(id, name || (it ? text(it.name) : ""), error)
      }, true);
    } else if (j.state === "done") {
      // Installed from now on, with the version it installed: the card offers to open it
      // at once, not only after the reload that follows the last job.
      if (it) {
        var was = S.installed[id] || {};
        S.installed = Object.assign({}, S.installed);
        S.installed[id] = Object.assign({}, was, { version: text(it.version), name: name || text(it.name) });
      }
      var shown = name || "התוכנה";
      tell({
        parts: ["✓ ", { iso: shown }, " הותקנה. אפשר לפתוח אותה מכאן, מתפריט התחל" + (S.desktop ? " ומשולחן העבודה." : ".")],
        buttons: [{ label: "▶ פתיחה עכשיו", action: function () { launch(id, shown); } }]
      }, true);
    }
  }

  function cancelledParts(id, name) {
    var older = own(S.installed, id) ? " הגרסה הקודמת נשארה." : "";
    return name ? [{ iso: name }, ": ההתקנה בוטלה." + older] : ["ההתקנה בוטלה." + older];
  }

  // An entry of an update-all ended (done, error, cancelled, refused, or reported to
  // another window): counted, and once all have ended the summary takes the strip.
  // Answers whether the entry's own message is left to the summary.
  function batchEnded(id, j, it) {
    var b = S.batch;
    if (!b || b.ids.indexOf(id) < 0 || own(b.ended, id)) return false;
    var name = text(j.name) || (it ? text(it.name) : id);
    var error = j.state === "cancelled" ? "ההתקנה בוטלה." : text(j.error) || FAILED;
    b.ended[id] = { id: id, name: name, ok: j.state === "done" || j.state === "gone", error: error };
    if (Object.keys(b.ended).length === b.ids.length) {
      S.batch = null;
      S.note = null;
      tell(summaryOf(b));
    }
    return true;
  }

  function poll() {
    Base.api("/api/hub/jobs").then(
      function (d) {
        var answer = asMap(d);
        var running = false;
        var changed = [];
        var ended = false;
        Object.keys(answer).forEach(function (id) {
          var j = asMap(answer[id]);
          changed.push(id);
          if (j.state === "down") {
            if (own(S.jobs, id) && S.jobs[id].state === "down") S.lastPct[id] = progressOf(S, id, S.jobs[id]).width;
            S.jobs[id] = j;
            S.reported[id] = true;
            running = true;
          } else {
            delete S.jobs[id];
            delete S.reported[id];
            delete S.lastPct[id];
            finished(id, j);
            S.needReload = true;
            ended = true;
          }
        });
        // A job is reported finished only once; when another window took that report, the
        // job is simply gone from the answer and waiting for it would never end.
        Object.keys(S.jobs).forEach(function (id) {
          if (!own(answer, id) && own(S.reported, id)) {
            batchEnded(id, { state: "gone" }, find(id));
            delete S.cancelling[id];
            delete S.jobs[id];
            delete S.reported[id];
            delete S.lastPct[id];
            changed.push(id);
            S.needReload = true;
          }
        });
        draw({ ids: changed, filter: ended });
        if (S.needReload && !running) {
          S.needReload = false;
          load(true);
        }
        if (running || Object.keys(S.jobs).length) setTimeout(poll, 500);
        else S.polling = false;
      },
      function () {
        S.polling = false;
      }
    );
  }

  function install(id) {
    S.jobs[id] = { state: "down", done: 0, total: 0 };
    delete S.reported[id];
    delete S.lastPct[id];
    draw({ ids: [id] });
    Base.api("/api/hub/install", { id: id, desktop: S.desktop }).then(startPoll, function (e) {
      delete S.jobs[id];
      draw({ ids: [id] });
      if (!batchEnded(id, { state: "error", error: (e && e.message) || FAILED }, find(id))) fail(e);
    });
  }

  // Spaced out so the installs do not all start at the same moment.
  function updateAll() {
    var due = S.list.filter(function (it) {
      return hasUpd(S, it);
    });
    // Several at once end in one summary; a single one tells its own message.
    S.batch = due.length > 1 ? { ids: due.map(function (it) { return text(it.id); }), ended: {} } : null;
    due.forEach(function (it, i) {
      var id = text(it.id);
      if (i === 0) act(id, "inst");
      else setTimeout(function () { act(id, "inst"); }, i * 400);
    });
  }

  // ---------------------------------------------------------------------------------
  // Actions on an entry, by the data-a of the control

  var from = null; // the control whose click runs the action, while it runs

  var ACTIONS = {
    inst: function (id) {
      install(id);
    },
    run: function (id, it) {
      launch(id, text(it.name));
    },
    web: function (id, it) {
      open(text(it.url), from);
    },
    guide: function (id, it) {
      open(text(it.guide), from, ["✓ המדריך נפתח בדפדפן"]);
    },
    page: function (id) {
      open("tool/" + id, from, ["✓ עמוד התוכנה נפתח בדפדפן"]);
    },
    cancel: function (id) {
      if (!runningJob(S, id)) return;
      S.cancelling[id] = true;
      draw({ ids: [id] });
      Base.api("/api/hub/cancel", { id: id }).then(noop, function (e) {
        delete S.cancelling[id];
        draw({ ids: [id] });
        fail(e);
      });
    },
    det: function (id) {
      S.detId = id;
      V.detItem = null;
      draw({ det: true });
      Base.open("det");
    },
    fav: function (id) {
      var on = !S.fav[id];
      S.fav = Object.assign({}, S.fav);
      if (on) S.fav[id] = true;
      else delete S.fav[id];
      draw({ ids: [id], filter: true });
      Base.api("/api/hub/fav", { id: id, on: on }).catch(noop);
    },
    del: function (id, it) {
      var name = text(it.name);
      Base.ask(
        ["להסיר את ", { iso: name }, "?"],
        "התוכנה וקיצורי הדרך שלה יוסרו מהמחשב. עבודות ששמרתם בתיקיית המסמכים יישארו, ואפשר להתקין אותה שוב בכל זמן.",
        "🗑 הסרה",
        function () {
          Base.api("/api/hub/uninstall", { id: id }).then(function () {
            tell({ parts: [{ iso: name }, " הוסרה."] });
            load(true);
          }, fail);
        },
        true
      );
    }
  };

  // An id missing from the list does nothing.
  function act(id, a) {
    var it = find(id);
    if (it && own(ACTIONS, a)) ACTIONS[a](id, it);
  }

  // ---------------------------------------------------------------------------------
  // Controls of the page, by id

  function chooseTab(key, focus) {
    // The installed tab's cards offer removal: going to it or leaving it, every card may change.
    var cards = key !== S.tab && (key === "mine" || S.tab === "mine") ? Object.keys(V.cards) : [];
    S.tab = key;
    draw({ filter: true, ids: cards });
    if (focus) $("tab-" + key).focus();
  }

  var CONTROLS = {
    retry: function () {
      load(false);
    },
    refresh: function () {
      load(false);
    },
    folderBtn: function () {
      var b = $("folderBtn");
      // A failure is not told in the message strip; the note beside the button says it.
      Base.api("/api/hub/folder", {}).then(function () {
        say(b, ["✓ תיקיית התוכנות נפתחה"]);
      }, function (e) {
        say(b, [(e && e.message) || FAILED], true);
      });
    },
    aboutBtn: function () {
      Base.showAbout(false);
    },
    updTop: function () {
      Base.showAbout(false);
      $("updBtn").click();
    },
    updAll: updateAll,
    updOnly: function () {
      S.updOnly = !S.updOnly;
      draw({ filter: true });
    },
    offX: function () {
      S.offlineClosed = true;
      draw({});
    },
    qX: function () {
      S.query = "";
      $("q").value = "";
      draw({ filter: true });
      $("q").focus();
    }
  };

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    // The person acts: what the strip shows has had its chance to be read.
    if (S.note) S.note.seen = true;
    var link = t.closest("[data-open]");
    if (link) return void open(link.getAttribute("data-open"), link);
    var action = t.closest("[data-a]");
    if (action) {
      var holder = action.closest("[data-id]");
      from = action;
      if (holder) act(holder.getAttribute("data-id"), action.getAttribute("data-a"));
      from = null;
      return;
    }
    var c = t.closest(".card");
    if (c && !t.closest("button")) return void act(c.getAttribute("data-id"), "det");
    var tab = t.closest("#tabs [data-t]");
    if (tab) return void chooseTab(tab.getAttribute("data-t"), false);
    var control = t.closest("button[id]");
    if (control && own(CONTROLS, control.id)) CONTROLS[control.id]();
  });

  // Card icons fail on their way down: caught here, once for all of them.
  document.addEventListener(
    "error",
    function (e) {
      var img = e.target;
      if (!img || img.tagName !== "IMG" || !(img.classList.contains("ic") || img.id === "dIcon")) return;
      if (img.getAttribute("src") === BROKEN_ICON) return;
      S.broken[img.getAttribute("data-src") || img.getAttribute("src")] = true;
      img.src = BROKEN_ICON;
    },
    true
  );

  // The shell closes dialogs by its own rules (close button, Escape, backdrop); the page
  // learns of it here. When the button that opened the details has been replaced
  // meanwhile, its successor on the same card gets the focus.
  new MutationObserver(function () {
    if (!$("det").hidden) return;
    var id = S.detId;
    S.detId = "";
    var f = document.activeElement;
    // A button of the hidden dialog may still count as focused until the browser notices.
    if (f && f !== document.body && !$("det").contains(f)) return;
    var card = own(V.cards, id) ? V.cards[id] : null;
    if (!card || !card.el.parentNode) return;
    var back = card.el.querySelector('[data-a="det"]') || card.el.querySelector("[data-prog], [data-a]");
    if (back) back.focus();
  }).observe($("det"), { attributes: true, attributeFilter: ["hidden"] });

  // The message strip hides by its timer, its buttons or the person: then it is empty.
  new MutationObserver(function () {
    if ($("toast").hidden) S.note = null;
  }).observe($("toast"), { attributes: true, attributeFilter: ["hidden"] });

  function typed() {
    S.query = $("q").value;
    draw({ filter: true });
  }
  $("q").addEventListener("input", typed);
  $("q").addEventListener("search", typed);
  $("sec").addEventListener("change", function () {
    S.subject = $("sec").value;
    draw({ filter: true });
  });
  $("sort").addEventListener("change", function () {
    S.sort = SORTS.indexOf($("sort").value) >= 0 ? $("sort").value : "new";
    try {
      window.localStorage.setItem(SORT_KEY, S.sort);
    } catch (e) {
      // not kept: the choice holds for this window only
    }
    draw({ filter: true });
  });
  // Enter or Space on a card itself (not one of its buttons) opens its details.
  $("grid").addEventListener("keydown", function (e) {
    var c = e.target;
    if (!c || !c.classList || !c.classList.contains("card") || e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    act(c.getAttribute("data-id"), "det");
  });
  $("desk").addEventListener("change", function () {
    S.desktop = $("desk").checked;
  });

  // Arrow keys move between tabs; in this right-to-left row the left arrow goes forward.
  var TAB_KEYS = {
    ArrowLeft: function (at, n) { return (at + 1) % n; },
    ArrowRight: function (at, n) { return (at + n - 1) % n; },
    Home: function () { return 0; },
    End: function (at, n) { return n - 1; }
  };
  $("tabs").addEventListener("keydown", function (e) {
    var tabs = Array.prototype.slice.call($("tabs").querySelectorAll("[data-t]"));
    var at = tabs.indexOf(document.activeElement);
    if (at < 0 || !own(TAB_KEYS, e.key)) return;
    e.preventDefault();
    chooseTab(tabs[TAB_KEYS[e.key](at, tabs.length)].getAttribute("data-t"), true);
  });

  function dialogOpen() {
    var overlays = document.querySelectorAll(".overlay");
    for (var i = 0; i < overlays.length; i++) if (!overlays[i].hidden) return true;
    return false;
  }

  document.addEventListener("keydown", function (e) {
    // Behind an open dialog the search field is out of reach.
    if (dialogOpen()) return;
    var f = document.activeElement;
    var typing = f && (f.tagName === "INPUT" || f.tagName === "TEXTAREA" || f.tagName === "SELECT" || f.isContentEditable);
    var ctrlF = e.ctrlKey && !e.altKey && !e.metaKey && (e.key === "f" || e.key === "F" || e.code === "KeyF");
    var slash = e.key === "/" && !e.ctrlKey && !e.altKey && !e.metaKey && !typing;
    if (!ctrlF && !slash) return;
    e.preventDefault();
    $("q").focus();
    $("q").select();
  });

  var started = false;
  function begin() {
    if (started) return;
    started = true;
    load(false);
    setInterval(function () {
      if (!Object.keys(S.jobs).length) load(true);
    }, RELOAD_MS);
  }
  warmFonts();
  Base.start(
    "כל התוכנות והכלים החינמיים של \"Velmaro\" במקום אחד: מתקינים תוכנה בלחיצה, פותחים אותה מכאן, ומקבלים עדכונים כשיוצאת גרסה חדשה.",
    {}
  ).then(begin, begin);
})();
