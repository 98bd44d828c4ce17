#!/usr/bin/env bash
# Shows that an installed copy stands alone. Installs the build in $BUILD_DIR (default build/)
# into a temporary prefix, moves the build folder away (back on exit) and, against that prefix
# alone:
#   - builds the out-of-tree host examples/consumer twice (find_package(Taskelo), pkg-config) and
#     runs it;
#   - builds the native plug-in examples/packages/native (its action has a script event), its
#     host that authors a package through the definition interfaces, and a C# action (mcs,
#     against the installed Taskelo.Bridge.dll), and runs them with a JavaScript and a Python
#     package action in one project through the installed qxcmd (--packages:);
#   - links a program that references every function, variable and class the installed public
#     headers declare (scripts/check_exports.py: generated from the headers, so a declaration
#     the library does not export fails here, named with its header and line);
#   - runs examples/hello.qxp5, copied into an empty folder, with the installed qxcmd and
#     --exporthtml (the style sheets come from the installed share folder);
#   - finds no path of the source or the build tree in any installed file.
# Nothing else may use the build folder meanwhile (it is away for a few seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd -P)
build_dir=$(cd "${BUILD_DIR:-build}" && pwd -P)
away="$build_dir.away"
work=$(mktemp -d)
prefix="$work/prefix"
if [ -e "$away" ]; then
  echo "check_install: $away is in the way (left by an earlier check?); move it back or remove it" >&2
  exit 1
fi
restore() {
  if [ -d "$away" ] && [ ! -e "$build_dir" ]; then mv "$away" "$build_dir"; fi
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# .NET actions are checked where the build has .NET support (Mono found).
dotnet=no
grep -q '^TASKELO_DOTNET:BOOL=ON$' "$build_dir/CMakeCache.txt" && dotnet=yes
mv "$build_dir" "$away"
fail() {
  echo "check_install: $1" >&2
  [ $# -gt 1 ] && printf '%s\n' "$2" >&2
  exit 1
}

# --- A host (find_package and pkg-config) and the native plug-in, built side by side ---
pc_dir=$(dirname "$(find "$prefix" -name taskelo.pc)")
libdir=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir taskelo)
build_consumer() {
  cmake -S examples/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/cmake" && "$work/cmake/taskelo_consumer"
}
build_consumer_pc() {
  # shellcheck disable=SC2046
  g++ -std=c++20 -o "$work/consumer-pc" examples/consumer/main.cpp \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags taskelo) "$libdir/libtaskelo_yaml.a" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --libs taskelo) -Wl,-rpath,"$libdir" && "$work/consumer-pc"
}
build_plugin() {
  cmake -S examples/packages/native -B "$work/plugin" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/plugin" && "$work/plugin/load_check" "$work/plugin/native_plugin.so"
}
check_exports() {
  python3 scripts/check_exports.py "$prefix" "$work/exports"
}
steps=(build_consumer build_consumer_pc build_plugin check_exports)
pids=()
for step in "${steps[@]}"; do
  "$step" >"$work/$step.log" 2>&1 &
  pids+=($!)
done
i=0
for step in "${steps[@]}"; do
  wait "${pids[$i]}" || fail "$step failed against the installed copy:" "$(cat "$work/$step.log")"
  i=$((i + 1))
done
echo "check_install: the installed copy builds a host (find_package and pkg-config) and a plug-in"
tail -n 1 "$work/check_exports.log"

# --- A native plug-in, a C# action, a JavaScript and a Python package, run by qxcmd ---
packages="$work/packages"
mkdir -p "$packages" "$work/run"
cp examples/packages/greeting.pkg "$packages/"
author_out=$("$work/plugin/author_package" "$packages/authored.pkg" 2>&1) ||
  fail "the host built against the installed copy could not author a package" "$author_out"
cat >"$packages/native.pkg" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="Native" zbversion="80"><AssociatedBPL><![CDATA[$work/plugin/native_plugin.so]]></AssociatedBPL></zbactionpackage>
EOF
cat >"$packages/python.pkg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="Python Greeting" zbversion="80">
  <action name="Py Greet" category="Check" id="{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A01}" serialize-as="action.check.pygreet"
          type="Script" base="Standard Action" language="Python">
    <properties><property name="Name" type="string"/></properties>
    <scripts><script name="OnExecute"><scriptcode><![CDATA[Context.SendMessage('Hello from Python, ' + Context.Properties.Name)
return True]]></scriptcode></script></scripts>
  </action>
</zbactionpackage>
EOF
if [ $dotnet = yes ]; then
  cat >"$work/Greeter.cs" <<'EOF'
using Taskelo.Bridge;
public class Greeter : ICustomAction {
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnExecute(NativeObject context) {
    dynamic ctx = context;
    ctx.SendMessage("Hello from .NET, " + ctx.Properties.Name);
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}
EOF
  mcs -nologo -warnaserror -target:library -r:"$prefix/share/taskelo/Taskelo.Bridge.dll" -r:System.Core.dll \
    -r:Microsoft.CSharp.dll -out:"$packages/Greeter.dll" "$work/Greeter.cs"
  cat >"$packages/dotnet.pkg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name=".NET Greeting" zbversion="80">
  <action name="Net Greet" category="Check" id="{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A02}" serialize-as="action.check.netgreet"
          type="DotNet" progid="Greeter" assembly="Greeter.dll" base="Standard Action">
    <properties><property name="Name" type="string"/></properties>
  </action>
</zbactionpackage>
EOF
fi
action() {  # serialize name, type ID, property lines
  printf '        %s\n        begin\n%s%s        end\n' "$1" "${2:+          actiontypeid = $2
}" "$3"
}
{
  printf 'project\nbegin\n  name = Installed\n  targets\n  begin\n    target\n    begin\n      name = Default\n'
  printf '      targetid = {0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A10}\n      trootaction\n      begin\n'
  action action.example.greeting "{6A0F1E52-3C1B-4C53-9D8E-0E7B1B6C5A01}" '          as.Name = "JavaScript"
'
  action action.check.pygreet "{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A01}" '          as.Name = "Python"
'
  action action.check.authored "{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A03}" '          as.Name = "authored"
'
  if [ $dotnet = yes ]; then
    action action.check.netgreet "{0C5E7A31-52D4-4F0B-8E1A-6B3D2F9C4A02}" '          as.Name = "C#"
'
  fi
  action action.example.sayhello "" '          who = "native"
          tbuildscript
          begin
            name = OnGreet
            scriptlanguage = JavaScript
            script >
              beginscript
              Greeting = Greeting + " (its event ran)";
              endscript
          end
'
  printf '      end\n    end\n  end\nend\n'
} >"$work/run/packages.qxp5"
out=$(cd "$work/run" && "$prefix/bin/qxcmd" packages.qxp5 --packages:"$packages" 2>&1) ||
  fail "the installed qxcmd failed on the package actions" "$out"
expected=("Hello, JavaScript!" "Hello from Python, Python" "Authored hello, authored"
  "Hello, native, from a native plug-in action (its event ran)")
[ $dotnet = yes ] && expected+=("Hello from .NET, C#")
for line in "${expected[@]}"; do
  grep -qF -- "$line" <<<"$out" || fail "the installed qxcmd did not print \"$line\"" "$out"
done
echo "check_install: the installed qxcmd runs a native plug-in's, an authored, a JavaScript, a Python" \
  "$([ $dotnet = yes ] && echo "and a C# package's actions" || echo "package's actions (no .NET in this build)")"

# --- The example project in an empty folder, with an HTML page of its run ---
mkdir "$work/hello"
cp examples/hello.qxp5 examples/greeter.qxp5 "$work/hello/"
out=$(cd "$work/hello" && "$prefix/bin/qxcmd" hello.qxp5 --exporthtml:hello.html 2>&1) ||
  fail "the installed qxcmd failed on examples/hello.qxp5" "$out"
grep -qi "<html" "$work/hello/hello.html" 2>/dev/null || fail "no HTML page of the run: hello.html" "$out"
echo "check_install: the installed qxcmd runs examples/hello.qxp5 in an empty folder and exports its run as HTML"

# --- Every installed program and library looks for libraries only in folders it names ---
# (an empty entry is the current folder: qxcmd run in a user's folder would load a library there)
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q 'ELF' || continue
  while IFS= read -r paths; do
    grep -qE '^(/|\$ORIGIN)[^:]*(:(/|\$ORIGIN)[^:]*)*$' <<< "$paths" ||
      fail "an installed file's run path has an empty or relative entry: ${file#"$prefix"/}: [$paths]"
  done < <(readelf -d "$file" 2> /dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$prefix" -type f -print0)
echo "check_install: every installed program and library names the folders it loads libraries from"

# --- No installed file names the trees it came from ---
leaks=$(grep -rlaF -e "$source_dir" -e "$build_dir" "$prefix" | sed "s|^$prefix/||" || true)
[ -z "$leaks" ] || fail "installed files hold a path of the source or build tree:" "$leaks"
echo "check_install: no installed file holds a path of the source or build tree"
