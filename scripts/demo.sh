#!/usr/bin/env bash
# The main job on the sample mailbox: a mail database made from samples/mail and a few
# rich-text memos, exported into Outlook message files, and those imported back into a new
# folder. Everything lands under out/demo; running it again starts afresh. FILTERS=windows
# runs the shipped Windows DLLs instead of the native filter libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
zarvo=${ZARVO:-build/bin/zarvo}
filters=${FILTERS:-native}  # windows: the shipped DLLs, run on the client's x86 emulator
demo=out/demo
rm -rf "$demo"
mkdir -p "$demo"
db=$demo/mail.db

step() { printf '\n== %s\n' "$*"; }

step "A mail database from the sample mailbox (samples/mail)"
"$zarvo" new "$db"
added=$("$zarvo" add "$db" samples/mail/*.eml | wc -l)
echo "$added received messages stored as MIME documents in Inbox"

step "Memos written in the client (rich text, not MIME)"
printf 'Dear team,\n\nthe *budget* for 2027 is attached; details at https://example.org/budget.\n\nAda\n' > "$demo/memo-body.txt"
"$zarvo" memo "$db" --folder Sent --subject "Budget 2.0 - final" --from "Ada Lovelace <ada@example.org>" \
  --to "Charles Babbage <charles@example.org>" --to mary@example.org --cc grace@example.org \
  --body "$demo/memo-body.txt" --attach samples/make_samples.py >/dev/null
"$zarvo" memo "$db" --folder Sent --subject "Café à 10 h ?" --from "Ada Lovelace <ada@example.org>" \
  --to "François <francois@example.fr>" --bcc alan@example.org --body "$demo/memo-body.txt" >/dev/null
"$zarvo" memo "$db" --folder Drafts --subject "Calendar entry (not mail)" --from ada@example.org \
  --to charles@example.org --form Calendar >/dev/null
"$zarvo" folders "$db"

step "Export: every document of the database as an Outlook message file"
"$zarvo" export "$db" --to "$demo/msg" --filters "$filters" || true
count=$(ls -A "$demo/msg" | wc -l)  # a subject of points makes ".msg", a hidden name
echo "$count message files in $demo/msg"

step "Import: the message files back, into a new folder"
find "$demo/msg" -name '*.msg' -print0 | sort -z |
  xargs -0 "$zarvo" import "$db" --filters "$filters" --folder Imported --create-folder 2>&1 | grep -v '^20' || true

step "What came back"
"$zarvo" list "$db" --folder Imported | head -40

cat <<DONE

Done.
  database:       $db   (zarvo list $db; zarvo show $db ID --mime; zarvo log $db)
  message files:  $demo/msg
  log:            zarvo log $db
DONE
