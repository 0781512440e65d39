#!/usr/bin/env bash
# fails_saying.sh TEXT COMMAND [ARG...]: passes when COMMAND exits with a nonzero status and its
# standard error holds TEXT, for tests of a tool's refusals.
text=$1
shift
error=$("$@" 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ]; then
  echo "succeeded, but should have failed: $*"
  exit 1
fi
if [[ "$error" != *"$text"* ]]; then
  echo "failed (status $status) without saying '$text': $error"
  exit 1
fi
