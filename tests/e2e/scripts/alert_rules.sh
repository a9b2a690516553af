#!/usr/bin/env bash
# The example alerts of the metrics page, taken from the page itself, fire when
# they say and only then: promtool evaluates them over made-up series of three
# receivers (a stalled stream with a client, a flowing one, an idle one
# without a client), of a tuner re-initialised once, of an instance that
# ended (its file's last write), of one whose file stopped being rewritten
# while it said it runs (killed or hung), and of viewers refused because every
# place was taken or for their own faults, as the node exporter serves them.
#   alert_rules.sh docs/metrics.md
set -euo pipefail

page=${1:?usage: alert_rules.sh docs/metrics.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The YAML block that starts with "groups:".
awk '/^groups:/ { on = 1 } on && /^```/ { exit } on' "$page" >"$work/rules.yml"
if [[ ! -s $work/rules.yml ]]; then
  echo "alert_rules: no alert rules in $page" >&2
  exit 1
fi

cat >"$work/test.yml" <<'TESTS'
rule_files: [rules.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      # Bytes flow for 5 minutes, then stop while the client stays.
      - series: 'tesmira_sent_bytes_total{instance="stalled",job="receivers"}'
        values: '0+1000x5 5000x90'
      - series: 'tesmira_client_connected{instance="stalled",job="receivers"}'
        values: '1x95'
      - series: 'tesmira_sent_bytes_total{instance="flowing",job="receivers"}'
        values: '0+1000x95'
      - series: 'tesmira_client_connected{instance="flowing",job="receivers"}'
        values: '1x95'
      # Nothing sent, but nobody is connected either.
      - series: 'tesmira_sent_bytes_total{instance="idle",job="receivers"}'
        values: '0x95'
      - series: 'tesmira_client_connected{instance="idle",job="receivers"}'
        values: '0x95'
      # One re-initialisation at minute 6.
      - series: 'tesmira_tuner_reinits_total{instance="stalled",job="receivers"}'
        values: '0x5 1x90'
      - series: 'tesmira_tuner_reinits_total{instance="flowing",job="receivers"}'
        values: '0x95'
      # The files of every instance are rewritten each minute (the mtime, in
      # seconds) and say it runs, but: "ended" stops at minute 10 with its
      # last write (up 0, no client), "hung" stops being rewritten at minute
      # 10 and still says it runs.
      - series: 'tesmira_up{instance="flowing",job="receivers"}'
        values: '1x95'
      - series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/tesmira-card0.prom",instance="flowing",job="receivers"}'
        values: '0+60x95'
      - series: 'tesmira_up{instance="ended",job="receivers"}'
        values: '1x9 0x86'
      - series: 'tesmira_client_connected{instance="ended",job="receivers"}'
        values: '1x9 0x86'
      - series: 'tesmira_sent_bytes_total{instance="ended",job="receivers"}'
        values: '0+1000x9 9000x86'
      - series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/tesmira-card0.prom",instance="ended",job="receivers"}'
        values: '0+60x9 540x86'
      - series: 'tesmira_up{instance="hung",job="receivers"}'
        values: '1x95'
      - series: 'node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/tesmira-card0.prom",instance="hung",job="receivers"}'
        values: '0+60x9 540x86'
      # Viewers refused at minute 11 for want of a place; on another receiver
      # requests for a path that is not served, all along.
      - series: 'tesmira_viewers_refused_total{instance="crowded",job="receivers",reason="busy"}'
        values: '0x10 3x85'
      - series: 'tesmira_viewers_refused_total{instance="crowded",job="receivers",reason="not_found"}'
        values: '0x95'
      - series: 'tesmira_viewers_refused_total{instance="flowing",job="receivers",reason="busy"}'
        values: '0x95'
      - series: 'tesmira_viewers_refused_total{instance="flowing",job="receivers",reason="not_found"}'
        values: '0+5x95'
    alert_rule_test:
      - eval_time: 4m
        alertname: TesmiraStreamStalled
        exp_alerts: []
      - eval_time: 12m
        alertname: TesmiraStreamStalled
        exp_alerts:
          - exp_labels: {instance: stalled, job: receivers}
            exp_annotations:
              summary: "stalled: no byte sent for 5 minutes while a client is connected"
      - eval_time: 5m
        alertname: TesmiraTunerReinitialised
        exp_alerts: []
      - eval_time: 30m
        alertname: TesmiraTunerReinitialised
        exp_alerts:
          - exp_labels: {instance: stalled, job: receivers}
            exp_annotations:
              summary: "stalled: the tuner was re-initialised in the last hour"
      - eval_time: 75m
        alertname: TesmiraTunerReinitialised
        exp_alerts: []
      # Down for a minute before it says so (a restart is quicker).
      - eval_time: 9m
        alertname: TesmiraDown
        exp_alerts: []
      - eval_time: 10m
        alertname: TesmiraDown
        exp_alerts: []
      - eval_time: 11m
        alertname: TesmiraDown
        exp_alerts:
          - exp_labels: {instance: ended, job: receivers}
            exp_annotations:
              summary: "ended: tesmira has ended and was not started again"
      - eval_time: 90m
        alertname: TesmiraDown
        exp_alerts:
          - exp_labels: {instance: ended, job: receivers}
            exp_annotations:
              summary: "ended: tesmira has ended and was not started again"
      # The last rewrite at 9 minutes: stale once 5 minutes have passed; the
      # instance that ended is told by TesmiraDown, not as stale.
      - eval_time: 14m
        alertname: TesmiraMetricsStale
        exp_alerts: []
      - eval_time: 15m
        alertname: TesmiraMetricsStale
        exp_alerts:
          - exp_labels:
              instance: hung
              job: receivers
              file: /var/lib/prometheus/node-exporter/tesmira-card0.prom
            exp_annotations:
              summary: "hung: /var/lib/prometheus/node-exporter/tesmira-card0.prom not rewritten for 5 minutes"
      # An instance that ended with a client is not a stalled stream.
      - eval_time: 30m
        alertname: TesmiraStreamStalled
        exp_alerts:
          - exp_labels: {instance: stalled, job: receivers}
            exp_annotations:
              summary: "stalled: no byte sent for 5 minutes while a client is connected"
      # For the 15 minutes after the refusals, and only for the busy ones.
      - eval_time: 10m
        alertname: TesmiraViewersTurnedAway
        exp_alerts: []
      - eval_time: 12m
        alertname: TesmiraViewersTurnedAway
        exp_alerts:
          - exp_labels: {instance: crowded, job: receivers, reason: busy}
            exp_annotations:
              summary: "crowded: viewers turned away in the last 15 minutes: every place of http_max_clients was taken"
      - eval_time: 27m
        alertname: TesmiraViewersTurnedAway
        exp_alerts: []
TESTS

cd "$work"
promtool test rules test.yml
