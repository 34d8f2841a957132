// A made-up catalog of the size a grown site could reach, in Hebrew like the real one:
// half Windows programs, some installed, some of those with a newer version out,
// some favourites, a few released lately. The same seed gives the same catalog.

const KINDS = ["לוח", "מחשבון", "חידון", "מחולל", "עורך", "מתרגל", "מארגן", "ממיר", "משחק", "מדריך", "סורק", "מנהל", "יומן", "מילון", "שעון", "טבלת"];
const THINGS = [
  "שנה עברי", "ציונים", "תנ\"ך", "גימטריה", "זמני שבת", "ספירת העומר", "תעודות", "כפל", "מילים נרדפות", "שמות",
  "הוצאות הבית", "משימות", "כיתה", "מבחנים", "ניקוד", "חגים ומועדים", "ברכות", "פרשת השבוע", "שיעורי בית", "צבעים",
  "תמונות", "קבצים", "מפות", "שירים",
];
const TAILS = ["", " לילדים", " פלוס", " למורים", " מהיר"];
const SECTIONS = [
  "חינוך", "משרד וארגון", "כלים", "יהדות", "משחקים ופנאי", "גרפיקה ועיצוב", "מוזיקה", "מתמטיקה", "שפה ולשון",
  "בית ומשפחה", "מדעים", "תקשורת",
];
const OPENERS = ["כלי פשוט ל", "תוכנה נוחה ל", "דרך מהירה ל", "עוזר קטן ל", "הכלי הוותיק ל"];
const TASKS = [
  "הכנת דפי עבודה לכיתה, עם תשובות בדף נפרד", "חישוב ממוצעים משוקללים לכיתה שלמה", "הדפסת לוח שנה עם חגים, מועדים וזמני שבת",
  "תרגול לוח הכפל עם משוב מיידי", "ניהול רשימת משימות יומית ושבועית", "המרת תאריך לועזי לעברי ולהפך",
  "מעקב אחרי הוצאות המשפחה לפי חודשים", "יצירת תעודות הוקרה מעוצבות עם שם ותאריך עברי", "ניקוד טקסט עברי בלחיצה",
  "סידור קבצים לתיקיות לפי סוג ותאריך", "חידון שאלות ותשובות בשלוש רמות קושי", "כתיבת מכתבים ומסמכים רשמיים לפי תבנית",
];
const EXTRAS = [
  "כולל ייצוא לגיליון ולקובץ PDF.", "עובד גם בלי חיבור לאינטרנט.", "מתאים לבית הספר, לבית ולמשרד.",
  "שומר את העבודות בתיקיית המסמכים.", "עם גופן גדול ומצב קריאה נוח לעיניים.", "אפשר להדפיס כל דף ישר מהתוכנה.",
  "ההגדרות נשמרות בין פעם לפעם.", "מתאים גם למסכים קטנים ולמחשבים ישנים.",
];
const TAGS = ["הדפסה", "מורים", "תלמידים", "לוח שנה", "חגים", "שבת", "משחק", "תרגול", "חשבון", "קבצים", "ניקוד", "תזכורת", "משפחה", "כיתה ב'"];
const WEB_KINDS = ["כלי בדפדפן", "כלי עזר", "משחק בדפדפן", ""];
const COLOURS = ["#2f6fb5", "#b5482f", "#2f9b6f", "#8a4fbf", "#c9902a", "#3a8fa8", "#a8326e"];

// A small fixed-seed generator, so every run draws the same cards.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const day = (daysAgo) => new Date(Date.now() - daysAgo * 86400000).toISOString().slice(0, 10);

export const SITE = "https://site.test/";

// The answer of /api/hub/list for `count` entries, a share `noIcon` of them without an icon.
export function listAnswer(count = 1000, noIcon = 0.1, seed = 7) {
  const rnd = random(seed);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const names = [];
  for (const t of TAILS) for (const k of KINDS) for (const th of THINGS) names.push(k + " " + th + t);
  for (let i = names.length - 1; i > 0; i--) {
    const j = Math.floor(rnd() * (i + 1));
    [names[i], names[j]] = [names[j], names[i]];
  }
  const list = [];
  const installed = {};
  const fav = {};
  for (let i = 0; i < count; i++) {
    const id = "app-" + String(i + 1).padStart(4, "0");
    const windows = i % 2 === 0;
    const version = `${1 + Math.floor(rnd() * 4)}.${Math.floor(rnd() * 12)}${rnd() < 0.5 ? "." + Math.floor(rnd() * 9) : ""}`;
    const tags = [];
    for (let n = Math.floor(rnd() * 3); n >= 0; n--) {
      const t = pick(TAGS);
      if (!tags.includes(t)) tags.push(t);
    }
    if (windows && rnd() < 0.6) tags.push("גרסה " + version);
    const name = names[i % names.length] + (i >= names.length ? " " + (Math.floor(i / names.length) + 1) : "");
    const entry = {
      id,
      name,
      section: pick(SECTIONS),
      category: windows ? "תוכנה לווינדוס" : pick(WEB_KINDS),
      description: pick(OPENERS) + pick(TASKS) + ". " + pick(EXTRAS) + (rnd() < 0.5 ? " " + pick(EXTRAS) : ""),
      tags: rnd() < 0.1 ? null : tags,
      url: windows ? `downloads/${id}.exe` : rnd() < 0.8 ? `tools/${id}/` : `https://tools.example/${id}`,
      download: windows,
      guide: rnd() < 0.3 ? `guides/${id}.html` : "",
      icon: rnd() < noIcon ? "" : `assets/qv/icons/${id}.svg`,
      released: day(rnd() < 0.05 ? Math.floor(rnd() * 20) : 30 + Math.floor(rnd() * 1500)),
      version,
      windows,
    };
    list.push(entry);
    // 150 of the 500 Windows programs installed, every third of those with an older version.
    if (windows && i % 20 < 6) {
      const older = i % 3 === 0;
      installed[id] = {
        version: older ? "0.9" : version,
        file: id + ".exe",
        name,
        at: day(40),
        desktop: true,
      };
    }
    if (i % 25 === 3) fav[id] = true;
  }
  list.sort((a, b) => (a.released < b.released ? 1 : a.released > b.released ? -1 : 0));
  return { list, live: true, at: new Date().toISOString(), installed, desktop: true, fav, site: SITE };
}

// One icon per entry, like the site's: a rounded square with a letter.
export function iconSVG(url) {
  let h = 0;
  for (const c of url) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const letter = "אבגדהוזחטיכלמנסעפצקרשת"[h % 22];
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">' +
    `<rect x="4" y="4" width="56" height="56" rx="12" fill="${COLOURS[h % COLOURS.length]}"/>` +
    `<text x="32" y="43" font-family="sans-serif" font-size="30" font-weight="bold" text-anchor="middle" fill="#fff">${letter}</text></svg>`
  );
}
