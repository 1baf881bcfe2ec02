// A small catalog for the page's flows, in the form Discord serves it (and the
// cache file keeps it).
'use strict';

function entry(id, name, executables) {
  return { id, name, aliases: [], executables, hook: true, overlay: false };
}

function win(name) {
  return { is_launcher: false, name, os: 'win32' };
}

const pad = (n) => String(n).padStart(3, '0');

// 250 "Tessera NNN" games with one Windows executable each, 5 "Tessera Linux"
// ones without any, and a few named for the search and variant cases.
const tesseraCount = 250;
const tessera = Array.from({ length: tesseraCount }, (_, i) => {
  const n = pad(i + 1);
  return entry(`70000000000000${n}`, `Tessera ${n}`, [win(`tessera${n}/tessera.exe`)]);
});
const linuxOnly = Array.from({ length: 5 }, (_, i) =>
  entry(`71000000000000${pad(i + 1)}`, `Tessera Linux ${'ABCDE'[i]}`, [
    { is_launcher: false, name: `tessera-linux-${i}/run.sh`, os: 'linux' },
  ]),
);
const named = [
  entry('72000000000000001', 'Orbit Rush', [win('orbitrush/orbit.exe')]),
  entry('72000000000000002', 'Final Orbit', [win('finalorbit/final.exe')]),
  entry('72000000000000003', 'Nimbus Fall', [win('nimbus/nimbus.exe'), win('nimbus/bin/nimbus64.exe')]),
  entry('72000000000000004', 'Quartz Harbor', [win('quartz/harbor.exe')]),
  entry('72000000000000005', 'Aurora Lantern', [win('aurora/lantern.exe')]),
];

const catalog = [...tessera, ...linuxOnly, ...named];

// The library path a catalog choice becomes.
const gamePath = (game, exe = game.executables[0].name) => `${game.id}/${exe}`;

module.exports = { catalog, tessera, linuxOnly, named, tesseraCount, gamePath };
