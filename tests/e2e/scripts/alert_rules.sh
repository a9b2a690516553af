#!/usr/bin/env bash
# The example alerts of the metrics page, taken from the page itself, fire when
# they say and only then: promtool evaluates them over made-up series of three
# receivers (a stalled stream with a client, a flowing one, an idle one
# without a client) and of a tuner re-initialised once.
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
TESTS

cd "$work"
promtool test rules test.yml
