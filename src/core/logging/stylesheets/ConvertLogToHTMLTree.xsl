<?xml version="1.0" encoding="UTF-8"?>
<!--
  Taskelo run log as an HTML page, tree style: action lists and actions nest as they ran; each
  action list, action with children or output, and message group folds open and shut.
  Input: the run log XML (root "zb6log"). Parameters are "1"/"0" flags, Theme "Light"/"Dark".
  No script is needed to read the page: groups fold with <details>; only the optional search
  box uses a few lines of script.

  The page can also be made in parts, as with the flat sheet (see there; pg:parts below says
  this sheet offers them). A rows document's lists and actions marked pg:written were opened by
  an earlier part: only their children are written, then their end tags when they end in this
  part. Those marked pg:more go on in the next part: they end with the comment "more", and what
  follows it (their end tags) is left for the part that ends them. pg:kids says a row has
  children the part may not hold yet.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:pg="urn:taskelo:log-page" exclude-result-prefixes="pg">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <xsl:param name="ErrorsOnly" select="'0'"/>
  <xsl:param name="IncludeOutput" select="'1'"/>
  <xsl:param name="IncludeActionRunTime" select="'1'"/>
  <xsl:param name="IncludeActionStartTime" select="'0'"/>
  <xsl:param name="IncludeActionEndTime" select="'0'"/>
  <xsl:param name="IncludeActionType" select="'0'"/>
  <xsl:param name="IncludeHeading" select="'1'"/>
  <xsl:param name="IncludeSummary" select="'1'"/>
  <xsl:param name="LineNumbers" select="'1'"/>
  <xsl:param name="IncludeSearch" select="'1'"/>
  <xsl:param name="Theme" select="'Light'"/>

  <pg:parts/>
  <xsl:variable name="part" select="string(/zb6log/@pg:part)"/>

  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>
  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="showType" select="$IncludeActionType = '1' and (/zb6log/@pg:types or //action/@actiontype)"/>
  <xsl:variable name="showStart" select="$IncludeActionStartTime = '1' and (/zb6log/@pg:starts or //action/@starttime)"/>
  <xsl:variable name="showEnd" select="$IncludeActionEndTime = '1' and (/zb6log/@pg:ends or //action/@endtime)"/>
  <xsl:variable name="showRun" select="$IncludeActionRunTime = '1' and (/zb6log/@pg:runs or //action/@runtime)"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$part = 'rows'"><xsl:apply-templates select="zb6log/actionlist | zb6log/action"/></xsl:when>
      <xsl:otherwise><xsl:call-template name="page"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="page">
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title>
          <xsl:text>Run log</xsl:text>
          <xsl:if test="zb6log/@projectname != ''"> - <xsl:value-of select="zb6log/@projectname"/></xsl:if>
        </title>
        <xsl:call-template name="css"/>
        <style>
          .tree { list-style: none; margin: 0; padding-left: 1.2em; }
          .tree.top { padding-left: 0; }
          .node > details > summary, .node > .leaf { padding: .25em .4em; border-bottom: 1px solid var(--line); }
          .node.row-Error > details > summary, .node.row-Error > .leaf { background: var(--errbg); }
          .node.list > details > summary { background: var(--panel); font-weight: 600; color: var(--fg); }
          .node > details > summary { color: var(--fg); }
          .leaf { padding-left: 1.55em !important; }
          .meta { color: var(--muted); font-size: .85em; margin-left: .8em; }
          .node .status { margin-left: .8em; }
        </style>
      </head>
      <body class="theme-{$Theme}">
        <xsl:apply-templates select="zb6log"/>
        <xsl:if test="not(zb6log)">
          <main><ul class="tree top"><xsl:apply-templates select="actionlist | action"/></ul></main>
        </xsl:if>
        <xsl:if test="$IncludeSearch = '1'"><xsl:call-template name="search-script"/></xsl:if>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="zb6log">
    <xsl:if test="$IncludeHeading = '1'"><xsl:call-template name="heading"/></xsl:if>
    <xsl:if test="$IncludeSummary = '1'"><xsl:call-template name="summary"/></xsl:if>
    <xsl:call-template name="error-index"/>
    <xsl:call-template name="run-messages"/>
    <main>
      <xsl:if test="$IncludeSearch = '1'">
        <input id="search" class="search" type="search" placeholder="Filter actions"/>
      </xsl:if>
      <ul class="tree top">
        <xsl:choose>
          <xsl:when test="$part = 'frame'"><xsl:comment>rows</xsl:comment></xsl:when>
          <xsl:otherwise><xsl:apply-templates select="actionlist | action"/></xsl:otherwise>
        </xsl:choose>
      </ul>
    </main>
  </xsl:template>

  <xsl:template match="actionlist">
    <xsl:if test="$ErrorsOnly != '1' or @pg:errors or .//action[@status = 6 or @status = 7]">
      <xsl:choose>
        <xsl:when test="@pg:written"><xsl:call-template name="continued"/></xsl:when>
        <xsl:otherwise>
          <li class="node list">
            <details open="open">
              <summary>
                <xsl:value-of select="@name"/>
                <span class="badge {concat('res-', @result)}" style="margin-left:.8em">
                  <xsl:call-template name="result-word"/>
                </span>
                <span class="meta"><xsl:call-template name="clock"><xsl:with-param name="v" select="@runtime"/></xsl:call-template></span>
              </summary>
              <xsl:if test="$IncludeOutput = '1' and (message | messagegroup)">
                <div class="messages"><xsl:apply-templates select="message | messagegroup"/></div>
              </xsl:if>
              <ul class="tree"><xsl:apply-templates select="actionlist | action"/><xsl:call-template name="more"/></ul>
            </details>
          </li>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <!-- A list or action an earlier part opened: its children, and its end where it ends. -->
  <xsl:template name="continued">
    <xsl:apply-templates select="actionlist | action"/>
    <xsl:choose>
      <xsl:when test="@pg:more"><xsl:comment>more</xsl:comment></xsl:when>
      <xsl:otherwise><xsl:text disable-output-escaping="yes">&lt;/ul&gt;&lt;/details&gt;&lt;/li&gt;</xsl:text></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="more">
    <xsl:if test="@pg:more"><xsl:comment>more</xsl:comment></xsl:if>
  </xsl:template>

  <xsl:template match="action">
    <xsl:variable name="cls"><xsl:call-template name="status-class"/></xsl:variable>
    <xsl:variable name="st" select="concat('st-', $cls)"/>
    <xsl:variable name="kids" select="actionlist | action"/>
    <xsl:variable name="hasKids" select="$kids or @pg:kids"/>
    <xsl:variable name="out" select="$IncludeOutput = '1' and (message | messagegroup)"/>
    <xsl:choose>
      <xsl:when test="$ErrorsOnly = '1' and not(@pg:errors) and not(.//action[@status = 6 or @status = 7]) and not(@status = 6 or @status = 7)"/>
      <xsl:when test="@pg:written"><xsl:call-template name="continued"/></xsl:when>
      <xsl:otherwise>
        <li id="a-{@num}{generate-id(self::node()[not(@num)])}" class="node {concat('row-', substring-after($st, 'st-'))}"
            data-search="{translate(concat(@name, ' ', @actionname, ' ', @actiontype), $upper, $lower)}">
          <xsl:choose>
            <xsl:when test="$hasKids or $out">
              <details>
                <xsl:if test="@status = 6 or @childerrors = '1' or @status = 3"><xsl:attribute name="open">open</xsl:attribute></xsl:if>
                <summary><xsl:call-template name="action-line"/></summary>
                <xsl:if test="$out"><div class="messages"><xsl:apply-templates select="message | messagegroup"/></div></xsl:if>
                <xsl:if test="$hasKids"><ul class="tree"><xsl:apply-templates select="$kids"/><xsl:call-template name="more"/></ul></xsl:if>
              </details>
            </xsl:when>
            <xsl:otherwise><div class="leaf"><xsl:call-template name="action-line"/></div></xsl:otherwise>
          </xsl:choose>
        </li>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="action-line">
    <xsl:value-of select="@name"/>
    <xsl:variable name="cls"><xsl:call-template name="status-class"/></xsl:variable>
    <span class="status st-{$cls}"><xsl:call-template name="status-word"/></span>
    <xsl:if test="$showType"><span class="meta"><xsl:call-template name="type-name"/></span></xsl:if>
    <xsl:if test="$showStart"><span class="meta">started <xsl:call-template name="stamp"><xsl:with-param name="v" select="@starttime"/></xsl:call-template></span></xsl:if>
    <xsl:if test="$showEnd"><span class="meta">ended <xsl:call-template name="stamp"><xsl:with-param name="v" select="@endtime"/></xsl:call-template></span></xsl:if>
    <xsl:if test="$showRun"><span class="meta"><xsl:call-template name="clock"><xsl:with-param name="v" select="@runtime"/></xsl:call-template></span></xsl:if>
  </xsl:template>

  <!-- Shared by both styles: heading, summary, error index, messages, times, page style. -->

  <xsl:template name="heading">
    <header class="heading">
      <h1>
        <xsl:choose>
          <xsl:when test="@projectname != ''"><xsl:value-of select="@projectname"/></xsl:when>
          <xsl:otherwise>Run log</xsl:otherwise>
        </xsl:choose>
      </h1>
      <span class="badge big {concat('res-', @result)}">
        <xsl:call-template name="result-word"/>
      </span>
    </header>
  </xsl:template>

  <!-- The counts are the log's, or those a frame document brings (its actions are only some). -->
  <xsl:template name="summary">
    <section class="summary">
      <dl>
        <dt>Project</dt><dd class="mono"><xsl:value-of select="@filename"/></dd>
        <dt>Computer</dt><dd><xsl:value-of select="@computerName"/> (<xsl:value-of select="@ipAddress"/>)</dd>
        <dt>Started</dt><dd><xsl:call-template name="stamp"><xsl:with-param name="v" select="@starttime"/></xsl:call-template></dd>
        <xsl:if test="@endtime">
          <dt>Ended</dt><dd><xsl:call-template name="stamp"><xsl:with-param name="v" select="@endtime"/></xsl:call-template></dd>
        </xsl:if>
        <dt>Elapsed</dt><dd><xsl:value-of select="@elapsedtime"/></dd>
        <dt>Actions</dt>
        <dd>
          <xsl:value-of select="sum(@pg:actions) + count(//action[not(/zb6log/@pg:actions)])"/> in total,
          <span class="st-Error"><xsl:value-of select="sum(@pg:failed) + count(//action[@status = 6][not(/zb6log/@pg:actions)])"/> failed</span>,
          <xsl:value-of select="sum(@pg:ignored) + count(//action[@status = 7][not(/zb6log/@pg:actions)])"/> failed (ignored),
          <xsl:value-of select="sum(@pg:skipped) + count(//action[@status = 4 or @status = 9][not(/zb6log/@pg:actions)])"/> skipped
        </dd>
      </dl>
    </section>
  </xsl:template>

  <!-- The run's own messages (its dependencies, a list it skipped, a fault of the run itself):
       above the lists, as the export writes them. -->
  <xsl:template name="run-messages">
    <xsl:if test="message | messagegroup">
      <section id="run-messages" class="run-messages">
        <h2>Run</h2>
        <div class="messages"><xsl:apply-templates select="message | messagegroup"/></div>
      </section>
    </xsl:if>
  </xsl:template>

  <!-- What went wrong, each with a link to its row and its error text: the errors of the run
       itself, the failed actions, then the failures that were ignored or caught. A stopped
       action is not an error. -->
  <xsl:template name="error-index">
    <xsl:variable name="runErrors" select="(message | messagegroup//message)[@statusText = 'Error']"/>
    <!-- Caught: the nearest Try around it (or itself) is followed by a Catch that completed. -->
    <xsl:variable name="errors" select="//action[@status = 6 and not(@stopped = '1')]"/>
    <xsl:variable name="caught" select="$errors[ancestor-or-self::action[@actionname = 'Try'][1]/following-sibling::action[@actionname = 'Catch'][1]/@status = 5]"/>
    <xsl:variable name="failed" select="$errors[count(. | $caught) != count($caught)]"/>
    <xsl:variable name="handled" select="//action[@status = 7] | $caught"/>
    <xsl:if test="$runErrors or $failed or $handled">
      <nav class="errors">
        <h2>Errors</h2>
        <xsl:if test="$runErrors">
          <ol class="run-errors">
            <li><a href="#run-messages">Run</a>
              <xsl:for-each select="$runErrors">
                <div class="error-text"><xsl:value-of select="translate(string(.), '&#13;', '')"/></div>
              </xsl:for-each>
            </li>
          </ol>
        </xsl:if>
        <xsl:if test="$failed">
          <ol><xsl:for-each select="$failed"><xsl:call-template name="error-entry"/></xsl:for-each></ol>
        </xsl:if>
        <xsl:if test="$handled">
          <h3>Ignored or caught</h3>
          <ol class="handled"><xsl:for-each select="$handled"><xsl:call-template name="error-entry"/></xsl:for-each></ol>
        </xsl:if>
      </nav>
    </xsl:if>
  </xsl:template>

  <!-- One failed action in the Errors box: a link to its row, its list, and what it said at
       Error (its last ten Error messages, each whole). -->
  <xsl:template name="error-entry">
    <li><a href="#a-{@num}{generate-id(self::node()[not(@num)])}"><xsl:value-of select="@name"/></a>
      <span class="kind">
        <xsl:text> </xsl:text><xsl:call-template name="status-word"/>
        <xsl:if test="ancestor::actionlist"> in <xsl:value-of select="ancestor::actionlist[1]/@name"/></xsl:if>
      </span>
      <xsl:variable name="errors" select="(message | messagegroup//message)[@statusText = 'Error']"/>
      <xsl:for-each select="$errors[position() &gt; last() - 10]">
        <div class="error-text"><xsl:value-of select="translate(string(.), '&#13;', '')"/></div>
      </xsl:for-each>
    </li>
  </xsl:template>

  <!-- A run's or an action list's result in the console's words: one that has not ended is
       running; one that ended without success in a stopped run was stopped. -->
  <xsl:template name="result-word">
    <xsl:choose>
      <xsl:when test="@running = '1'">Running</xsl:when>
      <xsl:when test="@result = '1'">Succeeded</xsl:when>
      <xsl:when test="/zb6log/@stopped = '1'">Stopped</xsl:when>
      <xsl:otherwise>Failed</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- An action's status in the console's words. -->
  <xsl:template name="status-word">
    <xsl:choose>
      <xsl:when test="@stopped = '1'">Stopped</xsl:when>
      <xsl:when test="@status = 3">Running</xsl:when>
      <xsl:when test="@status = 5">Completed</xsl:when>
      <xsl:when test="@status = 4 or @status = 9">Skipped</xsl:when>
      <xsl:when test="@status = 6">Failed</xsl:when>
      <xsl:when test="@status = 7">Failed (ignored)</xsl:when>
      <xsl:when test="@status = 0">Not run</xsl:when>
      <xsl:when test="@result = '0'">Failed</xsl:when>
      <xsl:otherwise>Completed</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The status's style class: the stored status text, or Stopped. -->
  <xsl:template name="status-class">
    <xsl:choose>
      <xsl:when test="@stopped = '1'">Stopped</xsl:when>
      <xsl:otherwise><xsl:value-of select="translate(@statusText, ' ', '-')"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The action's type as a reader knows it: its type's display name (a package action's name),
       the stored type key only when the log holds no name. -->
  <xsl:template name="type-name">
    <xsl:choose>
      <xsl:when test="@actionname != ''"><xsl:value-of select="@actionname"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="@actiontype"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="message">
    <div class="msg {concat('tag-', @statusText)}">
      <xsl:choose>
        <xsl:when test="$LineNumbers = '1' and string-length(.) - string-length(translate(., '&#10;', '')) &lt; 1000">
          <xsl:call-template name="lines"><xsl:with-param name="text" select="string(.)"/></xsl:call-template>
        </xsl:when>
        <xsl:otherwise><span class="text"><xsl:value-of select="."/></span></xsl:otherwise>
      </xsl:choose>
    </div>
  </xsl:template>

  <xsl:template name="lines">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '&#10;')">
        <span class="line"><xsl:value-of select="substring-before($text, '&#10;')"/></span>
        <xsl:call-template name="lines"><xsl:with-param name="text" select="substring-after($text, '&#10;')"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise><span class="line"><xsl:value-of select="$text"/></span></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="messagegroup">
    <details class="group {concat('tag-', @statusText)}">
      <xsl:if test="@status = 3"><xsl:attribute name="open">open</xsl:attribute></xsl:if>
      <summary>
        <xsl:choose><xsl:when test="@title != ''"><xsl:value-of select="@title"/></xsl:when><xsl:otherwise>Messages</xsl:otherwise></xsl:choose>
        <span class="tagname"><xsl:value-of select="@statusText"/></span>
      </summary>
      <xsl:apply-templates select="message | messagegroup"/>
    </details>
  </xsl:template>

  <xsl:template name="stamp">
    <xsl:param name="v"/>
    <xsl:if test="string-length($v) = 14">
      <xsl:value-of select="concat(substring($v, 1, 4), '-', substring($v, 5, 2), '-', substring($v, 7, 2), ' ',
                                   substring($v, 9, 2), ':', substring($v, 11, 2), ':', substring($v, 13, 2))"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="clock">
    <xsl:param name="v"/>
    <xsl:if test="string-length($v) = 14">
      <xsl:value-of select="concat(substring($v, 9, 2), ':', substring($v, 11, 2), ':', substring($v, 13, 2))"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="search-script">
    <script>
      (function () {
        var box = document.getElementById('search');
        if (!box) return;
        box.addEventListener('input', function () {
          var text = box.value.toLowerCase();
          var rows = document.querySelectorAll('[data-search]');
          for (var i = 0; i !== rows.length; i++) {
            var hit = !text || rows[i].getAttribute('data-search').indexOf(text) !== -1;
            rows[i].style.display = hit ? '' : 'none';
          }
        });
      })();
    </script>
  </xsl:template>

  <xsl:template name="css">
    <style>
      body { --bg: #ffffff; --fg: #1f2328; --muted: #656d76; --line: #d0d7de; --panel: #f6f8fa;
             --ok: #1a7f37; --err: #cf222e; --warn: #9a6700; --skip: #6e7781; --run: #0969da;
             --errbg: #ffebe9; --link: #0969da; }
      body.theme-Dark { --bg: #0d1117; --fg: #e6edf3; --muted: #8d96a0; --line: #30363d; --panel: #161b22;
             --ok: #3fb950; --err: #f85149; --warn: #d29922; --skip: #8b949e; --run: #58a6ff;
             --errbg: #3d1418; --link: #58a6ff; }
      body { margin: 0; padding: 1.5em 2em; background: var(--bg); color: var(--fg);
             font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
      h1 { font-size: 1.6em; margin: 0; display: inline; }
      h2 { font-size: 1.1em; margin: 0 0 .4em; }
      a { color: var(--link); }
      .heading { display: flex; align-items: center; gap: 1em; margin-bottom: 1em; }
      .summary dl { display: grid; grid-template-columns: max-content 1fr; gap: .2em 1.2em; margin: 0 0 1em;
                    background: var(--panel); border: 1px solid var(--line); border-radius: 6px; padding: .8em 1em; }
      .summary dt { color: var(--muted); }
      .summary dd { margin: 0; }
      .errors { border: 1px solid var(--err); background: var(--errbg); border-radius: 6px; padding: .6em 1em; margin-bottom: 1em; }
      .errors ol { margin: 0; padding-left: 1.4em; }
      .errors h3 { font-size: 1em; margin: .6em 0 .3em; }
      .errors ol.handled .error-text { color: var(--warn); }
      .run-messages { border: 1px solid var(--line); background: var(--panel); border-radius: 6px; padding: .6em 1em; margin-bottom: 1em; }
      .errors .error-text { color: var(--err); font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace;
                            font-size: .9em; white-space: pre-wrap; word-break: break-word; }
      .badge { display: inline-block; padding: .1em .6em; border-radius: 1em; font-size: .85em; font-weight: 600; color: #fff; }
      .badge.big { font-size: 1em; }
      .badge.res-1 { background: var(--ok); }
      .badge.res-0 { background: var(--err); }
      .search { width: 100%; max-width: 24em; margin: 0 0 .8em; padding: .35em .6em; border: 1px solid var(--line);
                border-radius: 6px; background: var(--panel); color: var(--fg); }
      table.log { border-collapse: collapse; width: 100%; }
      table.log th { text-align: left; color: var(--muted); font-weight: 600; border-bottom: 2px solid var(--line); padding: .3em .5em; }
      table.log td { border-bottom: 1px solid var(--line); padding: .3em .5em; vertical-align: top; }
      tr.list td { background: var(--panel); font-weight: 600; }
      tr.list .badge { margin-left: .8em; }
      tr.action.row-Error td { background: var(--errbg); }
      tr.output td { border-bottom: 1px solid var(--line); padding-top: 0; }
      .pad { display: inline-block; }
      .kind { color: var(--muted); margin-left: .6em; font-size: .9em; }
      .num { text-align: right; color: var(--muted); width: 3em; }
      .mono { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: .92em; }
      .status { font-weight: 600; }
      .st-Completed { color: var(--ok); }
      .st-Error { color: var(--err); }
      .st-Error-Ignored { color: var(--warn); }
      .st-Skipped { color: var(--skip); }
      .st-Running { color: var(--run); }
      .st-Stopped { color: var(--warn); }
      details > summary { cursor: pointer; color: var(--muted); }
      .messages, details.group { margin: .2em 0 .2em 1.2em; }
      details.group > summary { font-weight: 600; }
      .tagname { font-weight: normal; margin-left: .6em; font-size: .85em; }
      .msg { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: .9em;
             border-left: 3px solid var(--line); padding-left: .6em; margin: .15em 0; counter-reset: line; }
      .msg .line, .msg .text { display: block; white-space: pre-wrap; word-break: break-word; }
      .msg .line::before { counter-increment: line; content: counter(line); display: inline-block; width: 3em;
                           margin-right: .8em; text-align: right; color: var(--muted); user-select: none; }
      .tag-Error { border-left-color: var(--err); color: var(--err); }
      .tag-Warning { border-left-color: var(--warn); }
      .tag-Success { border-left-color: var(--ok); }
      .tag-Debug { color: var(--muted); }
      details.group.tag-Error, details.group.tag-Warning, details.group.tag-Information,
      details.group.tag-Success, details.group.tag-Debug { border-left: 0; padding-left: 0; }
      @media print { details { display: block; } .search { display: none; } }
    </style>
  </xsl:template>
</xsl:stylesheet>
