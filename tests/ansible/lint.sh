#!/usr/bin/env bash
# The collection in ansible/ against the Ansible tooling its users run, offline:
#  - ansible-lint (Debian's package) over the whole collection, production
#    profile: no finding;
#  - validate-modules of the installed ansible-test over every module, as
#    "ansible-test sanity --test validate-modules" runs it (that command
#    builds a virtual environment with pip from the network; the checker
#    itself needs only Debian's python3-voluptuous), with the collection's
#    own ignore file tests/sanity/ignore-2.14.txt: no finding.
# Exit status 0 when both are clean.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
collection=$root/ansible
for tool in ansible-lint ansible-test; do
  command -v "$tool" >/dev/null || { echo "lint: $tool missing (scripts/setup.sh)"; exit 1; }
done
# Debian's python, which has the ansible and voluptuous that Debian installed.
python=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/collection-lint.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only this run's settings: none of the caller's, nothing in ~/.ansible.
while read -r name; do unset "$name"; done < <(env | sed -n 's/^\(ANSIBLE_[A-Za-z0-9_]*\)=.*/\1/p')
export ANSIBLE_HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp XDG_CACHE_HOME=$work/cache NO_COLOR=1
mkdir -p "$work/collections/ansible_collections/orv"
ln -s "$collection" "$work/collections/ansible_collections/orv/velda"
export ANSIBLE_COLLECTIONS_PATH=$work/collections

failed=0
echo "== ansible-lint $(ansible-lint --nocolor --version | head -1 | cut -d' ' -f2)"
if ! (cd "$collection" && ansible-lint --offline --nocolor --profile production) > "$work/lint.log" 2>&1; then
  cat "$work/lint.log"
  failed=1
fi
tail -n 1 "$work/lint.log"

echo "== validate-modules"
validate=$($python -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')
validate=$validate/_util/controller/sanity/validate-modules/validate.py
version=$(sed -n 's/^version: *//p' "$collection/galaxy.yml")
ansible_version=$($python -c 'from ansible.release import __version__; print(".".join(__version__.split(".")[:2]))')
ignore=$collection/tests/sanity/ignore-$ansible_version.txt
(cd "$work/collections/ansible_collections/orv/velda" &&
  $python "$validate" --format json --arg-spec --collection ansible_collections/orv/velda \
    --collection-version "$version" plugins/modules/*.py) > "$work/validate.json" 2> "$work/validate.err" || true
if [ -s "$work/validate.err" ]; then
  cat "$work/validate.err"
  failed=1
fi
# Each finding "PATH validate-modules:CODE", less those the ignore file lists.
$python - "$work/validate.json" "$ignore" > "$work/findings" 2> "$work/checked" <<'PY' || failed=1
import json, sys
with open(sys.argv[1]) as f:
    report = json.load(f)
ignored = set()
try:
    with open(sys.argv[2]) as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if words:
                ignored.add((words[0], words[1]))
except OSError:
    pass
found = 0
for path, result in sorted(report.items()):
    for kind in ('errors', 'warnings'):
        for item in result[kind]:
            if (path, 'validate-modules:' + item['code']) not in ignored:
                print('%s:%s: %s %s' % (path, item.get('line', 0), item['code'], item['msg']))
                found += 1
    for trace in result['traces']:
        print('%s: trace: %s' % (path, trace))
        found += 1
print('%d modules checked' % len(report), file=sys.stderr)
sys.exit(1 if found else 0)
PY
cat "$work/checked"
if [ -s "$work/findings" ]; then
  cat "$work/findings"
  failed=1
fi
((failed)) && { echo "lint: the collection has findings"; exit 1; }
echo "lint: ansible-lint and validate-modules clean"
