// Looking texts up, and writing numbers, dates, durations and markup in the
// page's language.

function $(id) {
  return document.getElementById(id);
}

function lookUp(key) {
  const table = dict[lang] || dict.fr;
  if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  return Object.prototype.hasOwnProperty.call(dict.fr, key) ? dict.fr[key] : key;
}

// The count a value stands for: a number as it is, a number already written
// for the page read back from its digits (counts are whole numbers).
function countOf(value) {
  if (typeof value === "number") return value;
  const digits = String(value).replace(/\D/g, "");
  return digits ? Number(digits) : NaN;
}

// The form of a text for a count, by the language's plural rules (French
// treats 0 and 1 alike); without a count, the plural.
const pluralRules = new Map();

function formFor(text, count) {
  if (!text || typeof text !== "object") return String(text);
  if (!pluralRules.has(locale())) pluralRules.set(locale(), new Intl.PluralRules(locale()));
  const rule = Number.isFinite(count) ? pluralRules.get(locale()).select(count) : "other";
  return String(text[rule] !== undefined ? text[rule] : text.other);
}

function tr(key, values) {
  const text = lookUp(key);
  const by = text && typeof text === "object" && text.by ? text.by : "n";
  const given = (name) => values && values[name] !== undefined && values[name] !== null;
  return formFor(text, given(by) ? countOf(values[by]) : NaN).replace(/\{(\w+)(?::(\w+))?\}/g, (_, name, part) => {
    if (!given(name)) return "";
    if (part) return tr(part, { n: values[name] });
    return typeof values[name] === "number" ? fmt(values[name]) : String(values[name]);
  });
}

function locale() {
  return lang === "en" ? "en-US" : "fr-FR";
}

function fmt(value) {
  const n = Number(value);
  return new Intl.NumberFormat(locale()).format(Number.isFinite(n) ? n : 0);
}

function formatDate(text) {
  if (!text) return "—";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? "—" : date.toLocaleString(locale());
}

function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d >= 1) return tr("durationDays", { d, h });
  if (h >= 1) return tr("durationHours", { h, m });
  if (m >= 1) return tr("durationMinutes", { m });
  return tr("durationSeconds", { s });
}

function esc(value) {
  return String(value === undefined || value === null ? "" : value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// Only the page's own failures (made by callFailure, they carry their text's
// key) say what they are; any other error is a fault of the page's script,
// whose raw message is no news for the user.
function errorText(error, fallbackKey = "unknownError") {
  if (!error) return tr(fallbackKey);
  if (error.key) return error.message || tr(error.key);
  logFault(error);
  return tr("pageError");
}

// Lets the browser repaint between batches, also in a page that is not drawn.
function repaint() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (!done) {
        done = true;
        resolve();
      }
    };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(finish);
    setTimeout(finish, 50);
  });
}
