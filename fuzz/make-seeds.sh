#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: valid S-records and damaged ones, single and
# in whole files, under a few windows and pre-fill requests, plus translation files.
#   fuzz/make-seeds.sh OUT_DIR [EXTRA_SREC_DIR]
# makes OUT_DIR/record, OUT_DIR/load and OUT_DIR/xml (emptied first). Files of at most 64 KiB
# found under EXTRA_SREC_DIR are added to the load seeds as they are.
set -euo pipefail

out=${1:?usage: make-seeds.sh OUT_DIR [EXTRA_SREC_DIR]}
extra=${2:-}
mkdir -p "$out/record" "$out/load" "$out/xml"
rm -f "$out"/record/* "$out"/load/* "$out"/xml/*

# le WIDTH VALUE: VALUE as WIDTH little-endian bytes.
le() {
  local width=$1 value=$2 k byte escapes=
  for ((k = 0; k < width; k++)); do
    printf -v byte '%02x' $(((value >> (8 * k)) & 0xFF))
    escapes+="\\x$byte"
  done
  printf '%b' "$escapes"
}

# srec TYPE ADDRESS_HEX DATA_HEX: one record with its byte count and checksum worked out.
srec() {
  local type=$1 address=$2 payload=$3 bytes sum=0 k
  bytes="$address$payload"
  local count=$((${#bytes} / 2 + 1))
  sum=$count
  for ((k = 0; k < ${#bytes}; k += 2)); do sum=$((sum + 16#${bytes:k:2})); done
  printf 'S%s%02X%s%02X' "$type" "$count" "$bytes" $((255 - (sum & 255)))
}

# Record-target header: sourceStart bufferOffset length remaining flags refuse.
record_header() {
  le 8 "$1"; le 8 "$2"; le 8 "$3"; le 4 "$4"; le 1 "$5"; le 1 "$6"; le 2 0
}
# Load-target header: flags patternLength pattern(4 bytes as one value) sourceStart
# bufferOffset length bufferNumber bufferSize refuse.
load_header() {
  le 1 "$1"; le 1 "$2"; le 4 "$3"; le 8 "$4"; le 8 "$5"; le 8 "$6"; le 4 "$7"; le 2 "$8"
  le 2 "$9"; le 2 0
}

records=(
  "$(srec 1 0000 1234)"
  "$(srec 1 0000 "")"
  "$(srec 1 0FFE 01020304)"
  "$(srec 2 012345 DEADBEEF00)"
  "$(srec 3 FFFFFFFF 1122)"
  "$(srec 3 00000100 AABB)"
  "$(srec 0 0000 484452)"
  "$(srec 5 0003 "")"
  "$(srec 5 0002 0102)"
  "$(srec 7 00000000 "")"
  "$(srec 8 000000 "")"
  "$(srec 9 0000 "")"
  "$(srec 4 0000 "")"
  "$(srec 6 0000 "")"
  "$(srec 1 0100 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F)"
  "S10500001234B5"     # checksum off by one
  "S10600001234B4"     # byte count one too large
  "S1020000FD"         # byte count leaves no room for the checksum
  "S1 500001234B4"     # blank for a leading zero
  "S105 0001234B4"     # blank after a digit
  "S1050000G234B4"     # not a hexadecimal digit
  "s10500001234b4"     # lowercase
  "S113000000"         # runs past the end
  "Some text"
  "S"
  "SFF"
)

n=0
for r in "${records[@]}"; do
  n=$((n + 1))
  { record_header 0 0 0 0 0 0; printf '%s\r\n' "$r"; } >"$out/record/r$n-plain"
  { record_header 0 0 0 0 1 0; printf '%s' "$r"; } >"$out/record/r$n-ends"
  { record_header 4096 16 32 0 0 0; printf '%s\r\nS9030000FC\r\n' "$r"; } >"$out/record/r$n-window"
  { record_header 0 0 0 0 0 2; printf '%s\n' "$r"; } >"$out/record/r$n-refuse"
  { record_header $((-1)) 0 $((1 << 63)) 7 0 0; printf '%s' "$r"; } >"$out/record/r$n-odd"
done

file_valid="$(srec 0 0000 48445220)"$'\r\n'"$(srec 1 0000 0102030405060708)"$'\r\n'"$(srec 1 0008 090A0B0C)"$'\r\n'"$(srec 5 0002 "")"$'\r\n'"$(srec 9 0000 "")"$'\r\n'
file_24="$(srec 2 010000 AABBCCDD)"$'\n'"$(srec 8 010000 "")"$'\n'
file_32="$(srec 3 FFFFFFFE 11223344)"$'\n'"$(srec 7 00000000 "")"$'\n'
file_header="Start of image \$\$]"$'\r\n'"$file_valid"
file_lower=$(printf '%s' "$file_valid" | tr 'S' 's')
file_mixed="$(srec 1 0000 AA | tr 'S' 's')"$'\r\n'"$file_valid"
file_bad_middle="$(srec 1 0000 0102)"$'\r\n'"S10500001234B5"$'\r\n'"$(srec 1 0010 0304)"$'\r\n'
file_count_off="$(srec 1 0000 01)"$'\r\n'"$(srec 5 0005 "")"$'\r\n'
file_text_first="Some notes"$'\n'"$file_valid"
file_short="$file_valid"S113000000
files=(file_valid file_24 file_32 file_header file_lower file_mixed file_bad_middle
       file_count_off file_text_first file_short)

for name in "${files[@]}"; do
  contents=${!name}
  { load_header 0 0 0 0 0 0 1 4096 0; printf '%s' "$contents"; } >"$out/load/$name"
  { load_header 2 1 255 0 0 0 1 64 0; printf '%s' "$contents"; } >"$out/load/$name-fill1"
  { load_header 2 3 $((0x332211)) 0 8 0 1 256 0; printf '%s' "$contents"; } >"$out/load/$name-fill3"
  { load_header 2 4 $((0x44332211)) 4 0 16 2 4096 3; printf '%s' "$contents"; } >"$out/load/$name-window"
  { load_header 10 2 $((0xBBAA)) 0 0 0 1 300 0; printf '%s' "$contents"; } >"$out/load/$name-duplicate"
done
load_header 0 0 0 0 0 0 1 4096 0 >"$out/load/empty"
{ load_header 1 0 0 0 0 0 1 4096 0; printf '%s' "$file_valid"; } >"$out/load/partial"
{ load_header 2 5 0 0 0 0 1 4096 0; printf '%s' "$file_valid"; } >"$out/load/pattern5"
{ load_header 18 2 $((0x5A5A)) 0 0 0 7 64 0; printf '%s' "$file_valid"; } >"$out/load/unlisted"
{ load_header 6 1 0 0 0 0 1 64 0; printf '%s' "$file_valid"; } >"$out/load/list-fails"
printf '%s' "$file_valid" | head -c 40 >"$out/load/header-only"

if [ -n "$extra" ] && [ -d "$extra" ]; then
  k=0
  while IFS= read -r -d '' f; do
    k=$((k + 1))
    { load_header 0 0 0 0 0 0 1 4096 0; cat "$f"; } >"$out/load/extra-$k"
  done < <(find "$extra" -type f -size -65k \( -iname '*.s*' -o -iname '*.mot' -o -iname '*.mhx' \
             -o -iname '*.hex' \) ! -name '*.json' -print0 | sort -z)
fi

# Translation files: the shape the module reads (string elements with id and value under
# a resource root), in a few encodings and states of damage.
xml_english='<?xml version="1.0" encoding="UTF-8"?>
<!-- messages -->
<resource>
  <string id="1" value="Large S-record files are not supported"/>
  <string id="5" value="Invalid S-Record"/>
  <string id="6" value="S-record file format error!"/>
  <string id="13" value="File parsed"/>
  <string id="14" value=""/>
  <string id="16">No valid record found</string>
  <string id="0" value="zero"/>
  <string id="20" value="twenty"/>
  <string id="x" value="not a number"/>
  <string id="007" value="leading zero"/>
  <string value="no id"/>
  <other id="2" value="not a string element"/>
  <t:string xmlns:t="urn:t" id="3" value="prefixed"/>
</resource>'
printf '%s' "$xml_english" >"$out/xml/english"
printf '%s' "${xml_english/UTF-8/GB18030}" >"$out/xml/gb18030"
printf '%s' "$xml_english" | head -c 200 >"$out/xml/truncated"
printf '%s' '<?xml version="1.0"?><!DOCTYPE resource [<!ENTITY e SYSTEM "file:///etc/passwd"><!ENTITY big "&e;&e;&e;">]><resource><string id="5" value="&e;&big;"/></resource>' >"$out/xml/entities"
printf '%s' '<resource><string id="&#53;" value="&#x4E2D;&#25991;&amp;&lt;&quot;"/><string id="5" value="second"/><string id="-1" value="m"/><string id="4294967301" value="w"/><string id="4294967295" value="max"/></resource>' >"$out/xml/refs"
printf '\xff\xfe<\x00r\x00e\x00s\x00o\x00u\x00r\x00c\x00e\x00>\x00<\x00s\x00t\x00r\x00i\x00n\x00g\x00 \x00i\x00d\x00=\x00"\x005\x00"\x00 \x00v\x00a\x00l\x00u\x00e\x00=\x00"\x00\x2d\x4e"\x00/\x00>\x00<\x00/\x00r\x00e\x00s\x00o\x00u\x00r\x00c\x00e\x00>\x00' >"$out/xml/utf16"
printf '<resource><string id="5" value="%s"/></resource>' "$(head -c 600 /dev/zero | tr '\0' 'A')" >"$out/xml/long"
printf '<resource><string id="6" value="%s"/></resource>' "$(for ((k = 0; k < 200; k++)); do printf '\xe4\xb8\xad'; done)" >"$out/xml/long-multibyte"
printf '%s' '<other><string id="5" value="wrong root"/></other>' >"$out/xml/wrong-root"
printf '' >"$out/xml/empty"

echo "seeds: $(ls "$out/record" | wc -l) record, $(ls "$out/load" | wc -l) load, $(ls "$out/xml" | wc -l) xml in $out"
