#!/bin/sh
# Regenerates the decoder test fixtures in this folder. Needs ffmpeg (with libmp3lame,
# libvorbis and libopus); the output is the same on every run. Not run by the build or CI:
# the files are committed.
#
# Two signals:
# - "ramp", 22,050 Hz stereo, 4,410 frames: left (k - 128) / 128 and right (127 - k) / 128
#   with k = n mod 256. Every integer format holds these values exactly (u8 code k, s16
#   (k - 128) * 256, s24 (k - 128) * 65536), so the tests can check exact sample values.
# - "sine", 44,100 Hz, 0.25 s (11,025 frames), 440 Hz at amplitude 0.5 (left) and 0.25
#   (right, a 90 degree shifted copy); the lossy and ADPCM files are checked against it
#   approximately.
set -eu
cd "$(dirname "$0")"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
exact="-fflags +bitexact -flags:a +bitexact -map_metadata -1"

ramp="aevalsrc=exprs=(mod(n\,256)-128)/128|(127-mod(n\,256))/128:s=22050:d=0.2"
sine="aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.25*cos(2*PI*440*t):s=44100:d=0.25"
sine_mono="aevalsrc=exprs=0.5*sin(2*PI*440*t):s=44100:d=0.25"

# Integer and float PCM in WAV, and the same ramp losslessly in FLAC.
ff -f lavfi -i "$ramp" $exact -c:a pcm_u8 ramp_u8.wav
ff -f lavfi -i "$ramp" $exact -c:a pcm_s16le ramp_s16.wav
ff -f lavfi -i "$ramp" $exact -c:a pcm_s24le ramp_s24.wav
ff -f lavfi -i "$ramp" $exact -c:a pcm_f32le ramp_f32.wav
ff -f lavfi -i "$ramp" $exact -c:a flac -sample_fmt s16 ramp_s16.flac
ff -f lavfi -i "$ramp" $exact -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 ramp_s24.flac

# Matroska with two audio tracks: big-endian 24-bit ramp first, a mono sine second.
ff -f lavfi -i "$ramp" -f lavfi -i "aevalsrc=exprs=0.5*sin(2*PI*440*t):s=22050:d=0.5" \
  $exact -map 0:a -map 1:a -c:a:0 pcm_s24be -c:a:1 pcm_s16le two_tracks.mka

# Companded and ADPCM WAV: mono A-law, stereo mu-law, IMA and Microsoft ADPCM.
ff -f lavfi -i "$sine_mono" $exact -c:a pcm_alaw sine_alaw.wav
ff -f lavfi -i "$sine" $exact -c:a pcm_mulaw sine_mulaw.wav
ff -f lavfi -i "$sine" $exact -c:a adpcm_ima_wav sine_ima_adpcm.wav
ff -f lavfi -i "$sine" $exact -c:a adpcm_ms -block_size 512 sine_ms_adpcm.wav

# Lossy codecs. The MP3 keeps an ID3v2 tag in front and a LAME header with the
# encoder delay and padding.
ff -f lavfi -i "$sine" -fflags +bitexact -c:a libmp3lame -b:a 128k -metadata title=fixture \
  -id3v2_version 3 sine.mp3
# Short Ogg pages (50 ms), so that a cut inside the audio leaves whole pages before it.
ff -f lavfi -i "$sine" $exact -c:a libvorbis -q:a 2 -page_duration 50000 sine.ogg
ff -f lavfi -i "$sine" $exact -c:a libvorbis -q:a 2 sine_vorbis.webm

# Files that must fail: codecs outside the accepted set and containers that are not
# accepted.
ff -f lavfi -i "$sine" $exact -c:a libopus -b:a 32k sine_opus.ogg
ff -f lavfi -i "$sine" $exact -c:a mp2 -b:a 128k -f mp2 sine.mp2
ff -f lavfi -i "$sine" $exact -c:a aac -b:a 32k sine.m4a
ff -f lavfi -i "$sine_mono" $exact -c:a pcm_s16be sine.aiff
# A container without any audio track: one black 16x16 video frame.
ff -f lavfi -i color=c=black:s=16x16:d=0.04:r=25 -fflags +bitexact -flags +bitexact \
  -map_metadata -1 -c:v ffv1 video_only.mkv

ls -l ./*.wav ./*.flac ./*.mka ./*.mkv ./*.mp3 ./*.ogg ./*.webm ./*.mp2 ./*.m4a ./*.aiff
