// vcpctl __complete WORDS...: the shells' completion, answered by the
// program itself, so that the bash, zsh and fish scripts are short shims
// over it (data/completion/) and the logic lives here once.
//
// WORDS are the command line being typed after "vcpctl", the last one the
// word being completed (empty for a new word). It prints the candidates
// that begin with that word, one a line, then a line that says what they
// are: ":words", or ":files" when a file name is wanted (no candidates; the
// shell completes file names itself). Candidates: commands, options,
// feature and support query names, the names of the values a feature or
// code takes, and for -d the displays of this PC at the moment of
// completing (their device names, and all where the command takes it).
// It prints nothing else, whatever goes wrong.
#pragma once

#include <string>
#include <vector>

namespace vcpctl {

int complete(const std::vector<std::string> &words);

}  // namespace vcpctl
