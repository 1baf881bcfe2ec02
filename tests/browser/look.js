// A small catalog that looks like Discord's current one: icon hashes on most
// entries, themes on most, names that begin with signs and brackets; icon
// files for some of them, and a library whose playtime records say when two
// games were played last.
'use strict';

const crypto = require('node:crypto');
const zlib = require('node:zlib');

// A valid PNG going from one colour to another corner to corner, as small as
// the icon cache keeps; `to` defaults to `from`.
function png(size, from, to = from) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // truecolour
  const rows = Array.from({ length: size }, (_, y) => {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const f = (x + y) / (2 * size - 2 || 1);
      row.set(from.map((c, i) => Math.round(c + (to[i] - c) * f)), 1 + x * 3);
    }
    return row;
  });
  const pixels = zlib.deflateSync(Buffer.concat(rows));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const hash = (digit) => digit.repeat(32);

function game(id, name, exe, themes, iconHash) {
  const entry = { id, name, aliases: [], executables: [{ is_launcher: false, name: exe, os: 'win32' }], hook: true, overlay: false };
  if (themes) entry.themes = themes;
  if (iconHash) entry.icon_hash = iconHash;
  return entry;
}

// Fourteen themes; those on as many entries go by name.
const look = {
  gnorp: game('74000000000000001', '(the) Gnorp Apologue', 'gnorp/gnorp.exe', ['Action', 'Fantasy', 'Comedy'], hash('a')),
  epic: game('74000000000000002', '*NEW* EPIC SCUFFED BHOP', 'bhop/bhop.exe', ['Action', 'Sports'], hash('b')),
  aurora: game('74000000000000003', 'Aurora Lantern', 'aurora/lantern.exe', ['Horror', 'Mystery', 'Action']),
  brume: game('74000000000000004', 'Brume Hollow', 'brume/brume.exe', ['Horror', 'Survival', 'Action', 'Fantasy'], hash('c')),
  cinder: game('74000000000000005', '[VR] Cinder Deck', 'cinder/deck.exe', ['Science fiction', 'Strategy', 'Action'], hash('d')),
  wonders: game('74000000000000006', '7 Wonders Drift', 'drift/drift.exe', ['Racing', 'Action', 'Fantasy'], hash('e')),
  harbor: game('74000000000000007', 'Harbor Nine', 'harbor/nine.exe', ['Puzzle', 'Science fiction', 'Action', 'Music']),
  quill: game('74000000000000008', 'Quill & Quay', 'quill/quay.exe', ['Puzzle', 'Party', 'Sandbox', 'Horror', 'Fantasy'], hash('f')),
};
const named = Object.values(look);
// Enough plain entries for a second page, named to come after the others in every order.
const fillers = Array.from({ length: 70 }, (_, i) => game(`74100000000000${String(i + 1).padStart(3, '0')}`,
  `Zz Filler ${String(i + 1).padStart(2, '0')}`, `filler${i + 1}/run.exe`));
const catalog = [...named, ...fillers];

// The icons kept in the folder: two entries of the library and one of the catalog.
const iconFiles = {
  [`icons/${look.gnorp.id}-${look.gnorp.icon_hash}.png`]: png(16, [220, 60, 40]),
  [`icons/${look.brume.id}-${look.brume.icon_hash}.png`]: png(16, [40, 120, 220]),
  [`icons/${look.wonders.id}-${look.wonders.icon_hash}.png`]: png(16, [60, 200, 90]),
};
const withIcon = [look.gnorp, look.brume, look.wonders];

// A copy of a catalog where two entries in three have an icon hash, and the
// icon files of three in four of those: a list with icons, tiles of entries
// without one, and tiles of icons not kept. The ids of `kept` have theirs.
function dressed(entries, kept = []) {
  const digest = (text) => crypto.createHash('md5').update(text).digest('hex');
  const always = new Set(kept);
  const copy = entries.map((entry, i) =>
    (i % 3 === 2 && !always.has(entry.id)) || entry.icon_hash ? entry : { ...entry, icon_hash: digest(entry.id) });
  const files = {};
  copy.filter((entry) => entry.icon_hash).forEach((entry, i) => {
    if (i % 4 === 3 && !always.has(entry.id)) return;
    const d = Buffer.from(entry.icon_hash, 'hex');
    files[`icons/${entry.id}-${entry.icon_hash}.png`] = png(32, [d[0], d[1], d[2]], [d[3] >> 1, d[4] >> 1, d[5] >> 1]);
  });
  return { catalog: copy, files };
}

const gamePath = (entry) => `${entry.id}/${entry.executables[0].name}`;

// Two games of the library: Gnorp played a minute ago, Brume an hour ago but longer in all.
function playedConfig(now = Math.floor(Date.now() / 1000), more = {}) {
  return {
    profiles: [],
    aliases: {},
    playtime: {
      [gamePath(look.gnorp)]: { totalSeconds: 3600, lastSeconds: 1500, sessions: 2, lastEnded: now - 60 },
      [gamePath(look.brume)]: { totalSeconds: 7200, lastSeconds: 600, sessions: 1, lastEnded: now - 3600 },
    },
    ...more,
  };
}
// Newest first.
const played = [look.gnorp, look.brume];

module.exports = { png, dressed, look, named, fillers, catalog, iconFiles, withIcon, gamePath, playedConfig, played };
