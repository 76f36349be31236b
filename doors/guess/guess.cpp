// Guess: the sample door. The caller guesses a number from 1 to 100; the
// door says higher or lower until it is found. Q leaves.
#include <random>
#include <string>

#include "doors/sdk/TarnDoor.h"

namespace {

// Reads digits with echo until Enter; -1 for Q or a caller who has gone.
int ReadNumber(tarndoor::CDoorSession& caller) {
  std::string digits;
  for (;;) {
    char key = caller.GetChar();
    if (caller.IsGone() || key == 'q' || key == 'Q') return -1;
    if (key == '\n' && !digits.empty()) {
      caller.SendString("\n");
      return std::stoi(digits);
    }
    if (key == '\b' && !digits.empty()) {
      digits.pop_back();
      caller.SendString("\b \b");
    } else if (key >= '0' && key <= '9' && digits.size() < 3) {
      digits.push_back(key);
      caller.SendString(std::string(1, key));
    }
  }
}

void Play(tarndoor::CDoorSession& caller) {
  std::random_device seed;
  std::mt19937 random(seed());
  const int secret = std::uniform_int_distribution<int>(1, 100)(random);
  caller.SendString("\nWelcome to Guess, " + caller.UserName() +
                    ".\nI am thinking of a number from 1 to 100. (Q to leave)\n");
  for (int tries = 1;; ++tries) {
    caller.SendString("Your guess: ");
    const int guess = ReadNumber(caller);
    if (guess < 0) break;
    if (guess == secret) {
      caller.SendString("Right! " + std::to_string(secret) + " in " + std::to_string(tries) +
                        (tries == 1 ? " guess.\n" : " guesses.\n"));
      break;
    }
    caller.SendString(guess < secret ? "Higher.\n" : "Lower.\n");
  }
  caller.SendString("Leaving Guess.\n");
}

}  // namespace

int main() {
  tarndoor::CDoor door;
  if (!door.Connect()) return 1;
  return door.Run(Play);
}
