#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as
# .clang-format says; names each file that is not and fails.
#   scripts/check-format.sh
# The tree is formatted with clang-format 14 (Debian's); other versions
# format some constructs differently, so they are refused rather than
# reporting differences that are not there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
version=$(clang-format --version)
if [[ ! $version =~ version\ 14\. ]]; then
  echo "check-format: needs clang-format 14, found: $version" >&2
  exit 1
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
