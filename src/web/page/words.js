// Looking texts up, and writing numbers, dates, durations and markup in the
// page's language.

function $(id) {
  return document.getElementById(id);
}

function tr(key, values) {
  if (key === "selectedCount") return selectedCountText(values ? values.n : "");
  if (countWords.has(key) && values && values.n !== undefined) return countWord(key, values.n);
  const table = dict[lang] || dict.fr;
  let text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  if (text === undefined) text = Object.prototype.hasOwnProperty.call(dict.fr, key) ? dict.fr[key] : key;
  return String(text).replace(/\{(\w+)\}/g, (_, name) =>
    values && values[name] !== undefined && values[name] !== null ? String(values[name]) : "");
}

// The wording follows the number, so the formatted count is read back as digits.
function selectedCountText(formatted) {
  const shown = formatted === undefined || formatted === null ? "" : String(formatted);
  const n = Number(shown.replace(/\D/g, "")) || 0;
  if (lang === "en") return shown + " game" + (n === 1 ? "" : "s") + " selected";
  return shown + " jeu" + (n > 1 ? "x" : "") + " sélectionné" + (n > 1 ? "s" : "");
}

// The counter words agree with their number as the selection label does: the
// table holds the plural, and French reads none or one without its plural s.
const countWords = new Set(["installed", "active", "selected"]);

function countWord(key, formatted) {
  const n = Number(String(formatted).replace(/\D/g, "")) || 0;
  const table = dict[lang] || dict.fr;
  const word = String(table[key] || dict.fr[key]);
  return lang === "fr" && n <= 1 ? word.replace(/s$/, "") : word;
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
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days >= 1) return days + "d " + hours + "h";
  if (hours >= 1) return hours + "h " + minutes + "m";
  if (minutes >= 1) return minutes + "min";
  return s + "s";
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
