// The lists panel: saved lists of library paths, started, loaded back into
// the catalog, deleted and saved.

// A list's launch waits for any launch, stop, save or creation under way.
function playBusy() {
  return catalogActionBusy || catalogImportBusy;
}

function profilePaths(profile) {
  const present = new Set(state.games.map((game) => game.path));
  const paths = Array.isArray(profile.paths) ? profile.paths : [];
  return paths.filter((path) => present.has(path));
}

function renderProfiles() {
  const box = $("profiles");
  redrawGroup(box, () => {
    box.innerHTML = state.profiles.length ? state.profiles.map(renderProfileCard).join("")
      : '<div class="empty-note">' + esc(tr("noLists")) + "</div>";
  });
}

function renderProfileCard(profile, index) {
  const all = Array.isArray(profile.paths) ? profile.paths.length : 0;
  const present = profilePaths(profile).length;
  const absent = all - present;
  let meta = fmt(present) + " " + tr("installed", { n: present });
  if (absent > 0) meta += " · " + tr("missing", { n: fmt(absent) });
  return (
    '<div class="profile-card' + (profile.name === currentProfile ? " current" : "") + '" role="group" aria-label="' + esc(profile.name) + '" data-key="' + esc(profile.name) + '">' +
    '<div class="profile-name" title="' + esc(profile.name) + '">' + esc(profile.name) + "</div>" +
    '<div class="profile-meta">' + esc(meta) + "</div>" +
    '<div class="profile-actions">' +
    namedButton("primary", "start", tr("start"), profile.name, playBusy()) +
    namedButton("", "edit", tr("edit"), profile.name) +
    namedButton("danger", "delete", tr("delete"), profile.name) +
    "</div></div>"
  );
}

function editProfile(profile) {
  const present = profilePaths(profile);
  catalogSelected = new Map();
  const names = new Map(state.games.map((game) => [game.path, game.name]));
  for (const path of present) {
    const id = catalogGameIdFromPath(path);
    if (!id) continue;
    const exe = String(path).replace(/\\/g, "/").split("/").slice(1).join("/");
    catalogSelected.set(id, choiceOf(id, exe, names.get(path)));
  }
  localSelected = new Set(present);
  currentProfile = profile.name;
  $("profile-name").value = profile.name;
  // The list's games are added ones: a filter that hides them goes.
  const unfiltered = $("missing-only").checked;
  if (unfiltered) {
    $("missing-only").checked = false;
    catalogOffset = 0;
  }
  showView("catalog");
  renderProfiles();
  renderCatalogList();
  renderCatalogSelected();
  const loaded = tr("profileLoaded", { name: profile.name });
  notify(unfiltered ? loaded + " " + tr("listFilterOff") : loaded);
}

function deleteProfile(profile) {
  const name = profile.name;
  return once("profile-delete", async () => {
    if (!window.confirm(tr("profileDeleteConfirm", { name }))) return;
    if (await run("profiles/delete", { name }, "profileDeleted")) {
      if (currentProfile === name) currentProfile = "";
      renderProfiles();
    }
  });
}

function launchProfile(profile) {
  if (playBusy()) return;
  const minutes = durationOrComplain();
  if (minutes === null) return;
  actionBusy(() => run("launch", launchPayload(profilePaths(profile), minutes), "launchDone"));
}

function onProfilesClick(event) {
  const button = event.target.closest("button[data-act]");
  if (!button) return;
  const card = button.closest("[data-key]");
  const profile = card && state.profiles.find((p) => p.name === card.getAttribute("data-key"));
  if (!profile) return;
  const act = button.getAttribute("data-act");
  if (act === "start") launchProfile(profile);
  else if (act === "edit") editProfile(profile);
  else if (act === "delete") deleteProfile(profile);
}

async function saveCatalogSelection() {
  const field = $("profile-name");
  const name = field.value.trim();
  if (!name) {
    notify(tr("profileNeedName"), false);
    field.focus();
    return;
  }
  if (catalogActionBusy || catalogImportBusy) return;
  if (!catalogSelected.size) {
    if (!localSelected.size) {
      notify(tr("profileNeedGames"), false);
      return;
    }
    await actionBusy(async () => {
      if (await run("profiles/save", { name, paths: Array.from(localSelected) }, "profileSaved")) {
        currentProfile = name;
        renderProfiles();
      }
    });
    return;
  }
  await catalogAction(async () => {
    const paths = await prepareCatalogPaths(Array.from(catalogSelected.values()), "save");
    if (!paths) return;
    if (!paths.length) {
      notify(tr("noLocalLaunch"), false);
      return;
    }
    if (await run("profiles/save", { name, paths }, "profileSaved")) {
      currentProfile = name;
      localSelected = new Set(paths);
      renderProfiles();
    }
  });
}
