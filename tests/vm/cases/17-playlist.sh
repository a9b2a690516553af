# The playlist on the viewers' port: vidtv's one programme, 0x880, a radio
# service, with the name and provider its SDT gives, and the entry's URL
# streams that programme alone, which ffprobe on the host finds with its
# audio.
. /vm/lib.sh
case_begin
number=$(printf %d "$VM_SERVICE")
http=$((PORT_NEXT + 100))
tesmira_start p "$VM_TUNER" "pids = 0" "http_port = $http"
wait_started p || fail "tesmira did not start: $(log_tail p)"
wait_line p "127.0.0.1:$http" || fail "the viewers' port is not open: $(log_tail p 5)"
# Bounded by timeout: the wget of busybox 1.35 crashes with its own -T.
timeout 10 wget -q -O /tmp/p/playlist.m3u "http://127.0.0.1:$http/playlist.m3u" ||
  fail "no playlist: $(log_tail p 5)"
entry="#EXTINF:-1 tvg-id=\"$number\" tvg-name=\"Beethoven\" group-title=\"LinuxTV.org\" radio=\"true\",Beethoven"
url="http://127.0.0.1:$http/service/$number"
{ grep -qxF "$entry" /tmp/p/playlist.m3u && grep -qxF "$url" /tmp/p/playlist.m3u; } ||
  fail "not the programme named by the SDT: $(tr '\n' '|' </tmp/p/playlist.m3u)"
wait_line p "programmes, named from the SDT." 1 || fail "the playlist's line: $(log_tail p 5)"
timeout 3 wget -q -O /tmp/p/service.ts "$url" 2>/dev/null
[ -s /tmp/p/service.ts ] || fail "nothing came from $url: $(log_tail p 5)"
head -c 262144 /tmp/p/service.ts >/tmp/p/head.ts
probe=$(host ffprobe /tmp/p/head.ts)
audio=$(echo "$probe" | grep -o "program|program_id=$number|stream|codec_name=[^|]*|codec_type=audio" |
  sed 's/.*codec_name=//; s/|.*//')
[ -n "$audio" ] || fail "ffprobe found no service $VM_SERVICE with audio in $url: $probe"
pass "$(grep -c '^http' /tmp/p/playlist.m3u) entry: $entry; $url: ffprobe: $audio audio"
