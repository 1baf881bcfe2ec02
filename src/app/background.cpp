#include "app/background.h"

#include <utility>

namespace korvane::app {

std::string backgroundLogLine(int games) {
  return "Korvane continue en arrière-plan : " + std::to_string(games) + " jeu(x) en cours";
}

std::string backgroundOutputLine(int games, const std::string& pageAddress,
                                 core::Language language) {
  const std::string count = std::to_string(games);
  if (language == core::Language::French) {
    return "Korvane continue en arrière-plan : " + count +
           " jeu(x) en cours. Page : " + pageAddress + " ; relancer Korvane y ouvre une fenêtre.\n";
  }
  return "Korvane keeps running in the background: " + count +
         " game(s) running. Page: " + pageAddress +
         "; starting Korvane again opens a window on it.\n";
}

platform::NotificationIconMenu iconMenu(core::Language language) {
  if (language == core::Language::French) {
    return {.open = "Ouvrir Korvane", .stopLaunches = "Arrêter mes lancements", .quit = "Quitter"};
  }
  return {.open = "Open Korvane", .stopLaunches = "Stop my launches", .quit = "Quit"};
}

std::string iconTip(int games, core::Language language) {
  const std::string count = std::to_string(games);
  if (language == core::Language::French) return "Korvane : " + count + " jeu(x) en cours";
  return "Korvane: " + count + " game(s) running";
}

namespace {

std::string balloonText(core::Language language) {
  if (language == core::Language::French) {
    return "Korvane continue en arrière-plan pour les jeux en cours. Son icône rouvre la page, "
           "arrête les jeux ou quitte.";
  }
  return "Korvane keeps running in the background for the games running. Its icon opens the "
         "page again, stops the games or quits.";
}

}  // namespace

BackgroundPresence::BackgroundPresence(Seams seams) : seams_(std::move(seams)) {}

BackgroundPresence::~BackgroundPresence() {
  close();
}

std::function<void()> BackgroundPresence::handedOver(const std::function<void()>& action) {
  return [this, action] {
    if (action) (void)tasks_.submit(action);
  };
}

void BackgroundPresence::entered(int games) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  const core::Language language = seams_.language();
  seams_.log(backgroundLogLine(games));
  seams_.writeOutput(backgroundOutputLine(games, seams_.pageAddress(), language));
  if (!icon_) {
    // Where there is no notification area this fails, as expected: the lines
    // above say how to come back.
    auto shown = seams_.showIcon(iconMenu(language),
                                 platform::NotificationIconActions{
                                     .open = handedOver(seams_.actions.open),
                                     .stopLaunches = handedOver(seams_.actions.stopLaunches),
                                     .quit = handedOver(seams_.actions.quit),
                                 },
                                 iconTip(games, language));
    if (!shown) return;
    icon_ = std::move(*shown);
  } else {
    icon_->setTip(iconTip(games, language));
  }
  if (!balloonShown_) {
    balloonShown_ = true;
    icon_->showBalloon("Korvane", balloonText(language));
  }
}

void BackgroundPresence::changed(int games) {
  std::lock_guard lock(mu_);
  if (icon_) icon_->setTip(iconTip(games, seams_.language()));
}

void BackgroundPresence::left() {
  std::lock_guard lock(mu_);
  icon_.reset();
}

void BackgroundPresence::close() {
  std::lock_guard closing(closeMu_);
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Its thread ends here: no choice is handed over after this.
    icon_.reset();
  }
  tasks_.stop();
  tasks_.join();
}

}  // namespace korvane::app
