#!/usr/bin/env bash
# The Python guide's recipe for the module (docs/python.md), run as the guide
# states it: the block under its marker line, in a scratch copy of the source
# tree, with a python3 first on PATH that has none of Debian's packages (as a
# version manager's has not). The apt-get line is checked, not run: each package it names
# must be installed, and scripts/setup must install it too.
#   python_recipe.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
marker='<!-- the Python recipe: tests/python_recipe.sh runs this block -->'

recipe=$(awk -v marker="$marker" '
  $0 == marker { found = 1; next }
  found == 1 && /^```sh$/ { found = 2; next }
  found == 2 && /^```$/ { exit }
  found == 2 { print }' "$source_dir/docs/python.md")
if [ -z "$recipe" ]; then
  echo "python_recipe: docs/python.md has no sh block under the line: $marker" >&2
  exit 1
fi

# The packages: installed, and what scripts/setup installs.
# The line runs sudo only for a user other than root, as scripts/setup does.
apt_command='$([ "$(id -u)" -eq 0 ] || echo sudo) apt-get install -y --no-install-recommends '
apt_line=$(printf '%s\n' "$recipe" | grep -F "$apt_command" || true)
if [ -z "$apt_line" ] || [ "${apt_line#"$apt_command"}" = "$apt_line" ]; then
  echo "python_recipe: the recipe has no line that begins: $apt_command" >&2
  exit 1
fi
for package in ${apt_line#"$apt_command"}; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "python_recipe: the recipe's package $package is not installed" >&2
    exit 1
  fi
  if ! grep -qw -- "$package" "$source_dir/scripts/setup"; then
    echo "python_recipe: the recipe's package $package is not in scripts/setup's list" >&2
    exit 1
  fi
done

# A scratch copy of the sources, kept between runs with the files' times, so that
# the build pip runs in it rebuilds only what changed; a fresh environment each time.
copy=$work/source
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./.venv -cf - . |
  tar -C "$copy" -xf -
rm -rf "$copy/.venv"

# A python3 first on PATH that lacks every package the recipe needs.
mkdir -p "$work/bin"
cat >"$work/bin/python3" <<'EOF'
#!/bin/sh
echo "python3 on PATH is a version manager's here, without Debian's packages" >&2
exit 1
EOF
chmod +x "$work/bin/python3"

cd "$copy"
printf '%s\n' "$recipe" | grep -vF "$apt_command" >"$work/recipe.sh"
PATH="$work/bin:$PATH" bash -ex "$work/recipe.sh"
