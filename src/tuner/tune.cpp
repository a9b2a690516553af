// Sending the DiSEqC commands and the channel command.
#include <cstdint>
#include <string>

#include "log/log.h"
#include "tuner/channel.h"

namespace tesmira {

namespace {

// Sends one raw command; a refusal is logged and tuning goes on.
void send_diseqc_command(const TunerDriver& driver, DiseqcCommand command) {
  log_print("Send DiseqC command: %02X %02X %02X %02X", command[0], command[1], command[2],
            command[3]);
  if (call_entry(driver, "SendDiseqCmd", driver.SendDiseqCmd, command.data(),
                 static_cast<int32_t>(command.size())) == 0) {
    log_failure("SendDiseqCmd failed.");
  }
}

// SetChannelEx when a modulation is set and the driver has it, else
// SetChannel. `warn` reports a modulation that SetChannel cannot carry.
int send_channel(const TunerDriver& driver, const ChannelParams& p, bool warn) {
  if (driver.SetChannel == nullptr) return kTunerFailure;  // no library loaded
  if (driver.SetChannelEx != nullptr && p.modulation != 0) {
    if (call_entry(driver, "SetChannelEx", driver.SetChannelEx, p.frequency, p.symbol_rate,
                   p.polarisation, p.fec, p.lnb_low, p.lnb_high, p.lnb_switch, p.modulation) != 0) {
      return 0;
    }
    log_failure("SetChannelEx(%d, %d, %d, %d, %d, %d, %d, %d) failed.", p.frequency, p.symbol_rate,
                p.polarisation, p.fec, p.lnb_low, p.lnb_high, p.lnb_switch, p.modulation);
    return kTunerFailure;
  }
  if (p.modulation != 0 && warn) {
    log_warning("Can't set modulation type ! SetChannelEx not supported.");
  }
  if (call_entry(driver, "SetChannel", driver.SetChannel, p.frequency, p.symbol_rate,
                 p.polarisation, p.fec, p.lnb_low, p.lnb_high, p.lnb_switch) != 0) {
    return 0;
  }
  log_failure("SetChannel(%d, %d, %d, %d, %d, %d, %d) failed.", p.frequency, p.symbol_rate,
              p.polarisation, p.fec, p.lnb_low, p.lnb_high, p.lnb_switch);
  return kTunerFailure;
}

}  // namespace

int tuner_tune(const TunerDriver& driver, const ChannelParams& params, const SettingsStore& store) {
  std::string why;
  std::optional<DiseqcSetup> setup = parse_diseqc(conf_list(store, "diseqc", ""), &why);
  if (!setup) {
    log_failure("incorrect diseqc");
    log_failure("%s", why.c_str());
    return kTunerFailure;
  }
  int32_t port = conf_int(store, "diseqc11", kNoDiseqcCommand);
  int32_t position = conf_int(store, "diseqc12", kNoDiseqcCommand);

  if (static_cast<uint32_t>(position) <= 255 && driver.SendDiseqCmd != nullptr) {
    log_print("DiseqC 1.2 position = %i", position);
    send_diseqc_command(driver, diseqc12_command(static_cast<uint8_t>(position)));
  }
  if (static_cast<uint32_t>(port) <= 15 && driver.SendDiseqCmd != nullptr) {
    log_print("DiseqC 1.1 port = %i", port);
    send_diseqc_command(driver, diseqc11_command(static_cast<uint8_t>(port)));
  }
  if (setup->diseqc_mode != 0 && driver.SendDiSEqC != nullptr) {
    if (call_entry(driver, "SendDiSEqC", driver.SendDiSEqC, int32_t{setup->diseqc_mode},
                   int32_t{setup->diseqc_data}) == 0) {
      log_failure("SendDiSEqC(%d, %d) failed.", setup->diseqc_mode, setup->diseqc_data);
    }
  }

  log_print("Freq=%d SR=%d Pol=%s FEC=%s Modulation=%s", params.frequency, params.symbol_rate,
            polarisation_name(params.polarisation), fec_name(params.fec),
            modulation_name(params.modulation));
  return send_channel(driver, params, true);
}

void tuner_retune(const TunerDriver& driver, const ChannelParams& params) {
  send_channel(driver, params, false);
}

}  // namespace tesmira
