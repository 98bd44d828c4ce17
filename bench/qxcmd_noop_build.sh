#!/usr/bin/env bash
# A C build driven by qxcmd beside the same build driven by make, on one generated tree of N C
# files, timed when there is nothing to do (the no-op rebuild).
#
# The project is written as a user writes an incremental build from the docs: a file set of the
# sources, a For loop that runs a "Compile" action list per source; that list reads the times of
# the source and of its object file with a Python package action ("File Time") into variables,
# and an If .. Then compares them and holds the compile (a program-running package action, as in
# examples/build) and a note that the program must be linked again; a "Link" list links and runs
# the program when a source was compiled or the program is missing. The peer is a Makefile of
# the same rules (pattern rule per object, link, run).
#
# Usage:
#   bash bench/qxcmd_noop_build.sh [qxcmd] [files (34)] [runs (7)] [second qxcmd]
#       builds both once, then times qxcmd's no-op and make's no-op alternately (GNU time: wall,
#       user + system), runs times each; min and median. A second qxcmd (a build before a
#       change) is timed in the same rounds.
#   bash bench/qxcmd_noop_build.sh --setup DIR [files]
#       only writes the tree into DIR (sources, packages, project, Makefile) and builds it once.
#   bash bench/qxcmd_noop_build.sh --callgrind [qxcmd] [files]
#       instructions of one no-op run under callgrind, all threads together and per thread.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."

write_tree() {  # $1 folder, $2 number of C files
  local dir=$1 n=$2 i
  mkdir -p "$dir/src" "$dir/packages"
  for ((i = 1; i < n; i++)); do
    printf 'int unit%d(int x) { return x * %d + %d; }\n' "$i" "$i" "$((i % 7))" > "$dir/src/unit$i.c"
  done
  {
    printf '#include <stdio.h>\n'
    for ((i = 1; i < n; i++)); do printf 'int unit%d(int);\n' "$i"; done
    printf 'int main(void) {\n  int s = 0;\n'
    for ((i = 1; i < n; i++)); do printf '  s += unit%d(%d);\n' "$i" "$i"; done
    printf '  printf("sum %%d\\n", s);\n  return 0;\n}\n'
  } > "$dir/src/main.c"

  cat > "$dir/Makefile" <<'EOF'
SRC := $(wildcard src/*.c)
OBJ := $(patsubst src/%.c,make-out/%.o,$(SRC))
make-out/prog: $(OBJ)
	cc $(OBJ) -o $@
	./$@
make-out/%.o: src/%.c | make-out
	cc -c $< -o $@
make-out:
	mkdir -p $@
EOF

  cat > "$dir/packages/nbuild.pkg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="No-op Build Actions" author="Taskelo bench" zbversion="80">
  <CommonScript>
    <Script Language="javascript"><![CDATA[function logLines(context, text, level) {
  var lines = String(text).split('\n');
  for (var i = 0; i < lines.length; i++) if (lines[i] != '') context.SendMessage(lines[i], level);
}]]></Script>
  </CommonScript>
  <propertypages/>
  <action name="File Time" category="Build" id="{B65863BD-0048-43ED-BCD6-88032457980A}"
          serialize-as="action.nbuild.filetime" type="Script" base="Standard Action" language="Python"
          descriptionformat="{Variable} = time of {File}">
    <properties>
      <property name="File" type="string"/>
      <property name="Variable" type="string"/>
    </properties>
    <scripts>
      <script name="OnExecute"><scriptcode><![CDATA[import os
path = Context.ExpandExpression(Context.Properties.File)
try:
    t = os.stat(path).st_mtime_ns
except OSError:
    t = 0
Context.SetVariable(Context.Properties.Variable, str(t))
return True]]></scriptcode></script>
    </scripts>
  </action>
  <action name="Run Program" category="Build" id="{C52FD291-8511-4EE0-AA80-9AD2501D1FFE}"
          serialize-as="action.nbuild.run" type="Script" base="Execute Program Action" language="JavaScript"
          descriptionformat="{Program} {Arguments}">
    <properties>
      <property name="Program" type="string"/>
      <property name="Arguments" type="string"/>
    </properties>
    <scripts>
      <script name="GetExecutablePath"><scriptcode><![CDATA[return Context.ExpandExpression(Context.Properties.Program);]]></scriptcode></script>
      <script name="GetStartDir"><scriptcode><![CDATA[return '';]]></scriptcode></script>
      <script name="GetEnvironmentBlock"><scriptcode><![CDATA[EnvironmentBlock.LoadCurrentEnvironmentBlock();
return true;]]></scriptcode></script>
      <script name="GetCommandLine"><scriptcode><![CDATA[// One argument per ';'-separated item: a path with blanks stays one argument.
var args = String(Context.ExpandExpression(Context.Properties.Arguments)).split(';');
for (var i = 0; i < args.length; i++) if (args[i] != '') CommandLine.Add(args[i]);
return true;]]></scriptcode></script>
      <script name="BeforeExecute"><scriptcode><![CDATA[RedirectStdOut = true;
RedirectStdErr = true;
return true;]]></scriptcode></script>
      <script name="OnStdOut"><scriptcode><![CDATA[logLines(Context, Data, 0);]]></scriptcode></script>
      <script name="OnStdErr"><scriptcode><![CDATA[logLines(Context, Data, 2);]]></scriptcode></script>
      <script name="OnInterpretResult"><scriptcode><![CDATA[return iRes == 0;]]></scriptcode></script>
      <script name="OnSuccess"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="OnFailure"><scriptcode><![CDATA[Context.SendMessage('the program ended with ' + iRes, 3);
return false;]]></scriptcode></script>
    </scripts>
  </action>
</zbactionpackage>
EOF

  cat > "$dir/build.qxp5" <<'EOF'
project
begin
  name = "No-op Build"
  projectid = {8D89F92B-8F47-45E3-A6B1-3530A6EB6FDE}
  targets
  begin
    target
    begin
      name = Default
      targetid = {67505225-A26A-42F5-AB99-EC10320CEC2E}
      trootaction
      begin
        action.variable.set
        begin
          description = "The output folder"
          newvalue = "%PROJECTDIR%/out"
          variablename = ObjDir
        end
        action.nbuild.filetime
        begin
          actiontypeid = {B65863BD-0048-43ED-BCD6-88032457980A}
          description = "Time of the output folder"
          as.File = "%ObjDir%"
          as.Variable = DirTime
        end
        action.ifthen
        begin
          description = "The output folder is missing"
          lhsstoragestring = "%DirTime%"
          operatorsstoragestring = "="
          rhsstoragestring = "0"
          action.nbuild.run
          begin
            actiontypeid = {C52FD291-8511-4EE0-AA80-9AD2501D1FFE}
            description = "Make the output folder"
            as.Program = /bin/mkdir
            as.Arguments = "-p;%ObjDir%"
          end
        end
        action.fileset.define
        begin
          description = "The C sources"
          filesetname = Sources
          fileset
          begin
            name = Sources
            basedirectory = "%PROJECTDIR%/src"
            sortby = fsNameASCII
            sortascending = true
            fileset.patternlist
            begin
              name = PATTERNLIST
              fileset.pattern
              begin
                item = "*.c"
              end
            end
          end
        end
        action.variable.set
        begin
          description = "Count the sources"
          newvalue = "%Sources.Count%"
          variablename = Count
        end
        action.forloop
        begin
          description = "Compile each source"
          fromvalue = 0
          subtractonefromvar = true
          tovariable = Count
          usetovariable = true
          zbvariable = Index
          action.target.execute
          begin
            description = "Compile one source"
            actionlistid = "{0A5AABB8-B215-488F-AF31-6F6D764A5B9E}"
            target.argvalues
            begin
              target.argvalue
              begin
                value = "%Sources.File(%Index%)%"
                variablename = Unit
              end
              target.argvalue
              begin
                value = "%ObjDir%/unit%Index%.o"
                variablename = Object
              end
            end
          end
        end
        action.target.execute
        begin
          description = "Link and test the program"
          actionlistid = "{61FA5D2E-AD4A-481A-B94C-A72BD1A06DF6}"
          target.argvalues
          begin
            target.argvalue
            begin
              value = "%ObjDir%/prog"
              variablename = Program
            end
          end
        end
      end
    end
    target
    begin
      name = Compile
      targetid = {0A5AABB8-B215-488F-AF31-6F6D764A5B9E}
      target.args
      begin
        target.arg
        begin
          name = Unit
          paramtype = paString
        end
        target.arg
        begin
          name = Object
          paramtype = paString
        end
      end
      trootaction
      begin
        action.nbuild.filetime
        begin
          actiontypeid = {B65863BD-0048-43ED-BCD6-88032457980A}
          description = "Time of the source"
          as.File = "%Unit%"
          as.Variable = SrcTime
        end
        action.nbuild.filetime
        begin
          actiontypeid = {B65863BD-0048-43ED-BCD6-88032457980A}
          description = "Time of the object"
          as.File = "%Object%"
          as.Variable = ObjTime
        end
        action.ifthen
        begin
          description = "Source newer than its object"
          lhsstoragestring = "%SrcTime%"
          operatorsstoragestring = ">"
          rhsstoragestring = "%ObjTime%"
          action.nbuild.run
          begin
            actiontypeid = {C52FD291-8511-4EE0-AA80-9AD2501D1FFE}
            description = "Compile %Unit%"
            as.Program = /usr/bin/cc
            as.Arguments = "-c;%Unit%;-o;%Object%"
          end
          action.variable.set
          begin
            description = "The program must be linked again"
            newvalue = 1
            variablename = Relink
          end
        end
        action.variable.append
        begin
          description = "Collect the object file"
          newvalue = "%Object%;"
          variablename = Objects
        end
      end
    end
    target
    begin
      name = Link
      targetid = {61FA5D2E-AD4A-481A-B94C-A72BD1A06DF6}
      target.args
      begin
        target.arg
        begin
          name = Program
          paramtype = paString
        end
      end
      trootaction
      begin
        action.nbuild.filetime
        begin
          actiontypeid = {B65863BD-0048-43ED-BCD6-88032457980A}
          description = "Time of the program"
          as.File = "%Program%"
          as.Variable = ProgTime
        end
        action.ifthen
        begin
          description = "A source was compiled or the program is missing"
          lhsstoragestring = "%Relink%" + "%ProgTime%"
          operatorsstoragestring = "=" + "="
          rhsstoragestring = "1" + "0"
          action.nbuild.run
          begin
            actiontypeid = {C52FD291-8511-4EE0-AA80-9AD2501D1FFE}
            description = "Link %Program%"
            as.Program = /usr/bin/cc
            as.Arguments = "%Objects%-o;%Program%"
          end
          action.nbuild.run
          begin
            actiontypeid = {C52FD291-8511-4EE0-AA80-9AD2501D1FFE}
            description = "Test %Program%"
            as.Program = "%Program%"
          end
        end
      end
    end
  end
  variables
  begin
    name = Project
    variable
    begin
      name = ObjDir
      variablescope = vtProject
    end
    variable
    begin
      name = Count
      variablescope = vtProject
    end
    variable
    begin
      name = Index
      variablescope = vtProject
    end
    variable
    begin
      name = Objects
      variablescope = vtProject
    end
    variable
    begin
      name = SrcTime
      variablescope = vtProject
    end
    variable
    begin
      name = ObjTime
      variablescope = vtProject
    end
    variable
    begin
      name = DirTime
      variablescope = vtProject
    end
    variable
    begin
      name = ProgTime
      variablescope = vtProject
    end
    variable
    begin
      defaultvalue = 0
      name = Relink
      variablescope = vtProject
    end
  end
end
EOF
}

# Builds the tree once with both tools; stops when either build fails.
first_build() {  # $1 folder, $2 qxcmd
  (cd "$1" && make -s > make-first.txt 2>&1) || { cat "$1/make-first.txt"; exit 1; }
  (cd "$1" && "$2" build.qxp5 --packages:packages > qxcmd-first.txt 2>&1) || { tail -30 "$1/qxcmd-first.txt"; exit 1; }
}

if [[ ${1:-} == --setup ]]; then
  dir=$(cd "$here" && realpath -m "$2")
  write_tree "$dir" "${3:-34}"
  first_build "$dir" "$(realpath "${QXCMD:-build/src/qxcmd}")"
  echo "tree in $dir: make -s (peer), qxcmd build.qxp5 --packages:packages"
  exit 0
fi

# min and median of the numbers given
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s %s\n", v[1], v[int((NR+1)/2)]}'; }

if [[ ${1:-} == --callgrind ]]; then
  qxcmd=$(realpath "${2:-build/src/qxcmd}")
  files=${3:-34}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  write_tree "$work/tree" "$files"
  first_build "$work/tree" "$qxcmd"
  # callgrind runs the runner itself: the launcher (qxcmd) only starts it, and callgrind would
  # count the launcher alone. The process ID in the files' names: qxcmd forks its program keeper,
  # which callgrind follows, and the keeper's file would otherwise take the name of the runner's
  # main thread.
  runner=$qxcmd
  [[ ${qxcmd##*/} == qxcmd && -x ${qxcmd%/*}/qxcmd-run ]] && runner=${qxcmd%/*}/qxcmd-run
  (cd "$work/tree" && valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.%p" \
    "$runner" build.qxp5 --packages:packages > "$work/out.txt" 2>&1) || { tail -5 "$work/out.txt"; exit 1; }
  actions=$(grep -c ' \.\.\. ' "$work/out.txt")
  # The runner is the process whose threads run the lists. The program keeper only waits; its file
  # holds the runner's start-up up to the fork (callgrind copies the counts into the child), so it
  # is left out.
  running=$(grep -l 'fn=.*TProjectTask::CommandProcessing' "$work"/cg.*-*) || true
  running=${running%%$'\n'*}
  [[ -n $running ]] || { echo "no callgrind file of the run's thread" >&2; exit 1; }
  total=0
  for f in "${running%-*}"-*; do
    n=$(awk '/^(summary|totals):/ {print $2; exit}' "$f")
    total=$((total + n))
    role=other
    if grep -q 'fn=([0-9]*) main$' "$f"; then role=main
    elif grep -q 'fn=.*TProjectTask::CommandProcessing' "$f"; then role=running
    elif grep -q 'fn=.*BatchWriterLoop' "$f"; then role=log-writer
    elif grep -q 'fn=.*TZBLogReceiver' "$f"; then role=log-receiver
    elif grep -q 'fn=.*TConsolePrinter' "$f"; then role=console
    fi
    printf '  %-14s %8.1f M\n' "$role" "$(echo "$n / 1000000" | bc -l)"
  done
  printf 'no-op run of %d files, %d actions: %.1f M instructions, %.0f k per action\n' "$files" "$actions" \
    "$(echo "$total / 1000000" | bc -l)" "$(echo "$total / $actions / 1000" | bc -l)"
  exit 0
fi

qxcmd=$(realpath "${1:-build/src/qxcmd}")
files=${2:-34}
runs=${3:-7}
qxcmd2=${4:-}
[[ -n $qxcmd2 ]] && qxcmd2=$(realpath "$qxcmd2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_tree "$work/tree" "$files"
first_build "$work/tree" "$qxcmd"
cd "$work/tree"
# One no-op run; prints "wall-ms cpu-ms" (the child's user + system time from wait4) with
# fractions: make's no-op takes a few milliseconds. Its output goes to $work/out-<name>.txt.
measure() {  # $1 name, then the command
  local name=$1
  shift
  python3 - "$work/out-$name.txt" "$@" <<'PY'
import os, sys, time
out = open(sys.argv[1], "wb")
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(out.fileno(), 1)
    os.dup2(out.fileno(), 2)
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, ru = os.wait4(pid, 0)
wall = time.monotonic() - t0
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("%s failed: %s" % (sys.argv[2], os.waitstatus_to_exitcode(status)))
print("%.1f %.1f" % (wall * 1000, (ru.ru_utime + ru.ru_stime) * 1000))
PY
}
names=(qxcmd make)
cmds=("$qxcmd build.qxp5 --packages:packages" "make -s")
if [[ -n $qxcmd2 ]]; then
  names+=("qxcmd#2")
  cmds+=("$qxcmd2 build.qxp5 --packages:packages")
fi
declare -A wall=() cpu=()
for ((r = 0; r < runs; r++)); do
  for i in "${!cmds[@]}"; do
    # shellcheck disable=SC2086
    read -r w c < <(measure "$i" ${cmds[$i]})
    wall[$i]+="$w " cpu[$i]+="$c "
  done
done
if grep -q 'Compile /' "$work/out-0.txt"; then
  echo "the no-op run compiled something:" >&2
  grep 'Compile /' "$work/out-0.txt" >&2
  exit 1
fi
echo "load: $(uptime)"
echo "$files C files, $(grep -c ' \.\.\. ' "$work/out-0.txt") actions in qxcmd's no-op run; $runs runs each, alternated"
printf '%-8s %18s %18s\n' tool "wall ms min/med" "cpu ms min/med"
for i in "${!cmds[@]}"; do
  # shellcheck disable=SC2086
  read -r wm wmed < <(stats ${wall[$i]})
  # shellcheck disable=SC2086
  read -r cm cmed < <(stats ${cpu[$i]})
  printf '%-8s %18s %18s\n' "${names[$i]}" "$wm / $wmed" "$cm / $cmed"
done
