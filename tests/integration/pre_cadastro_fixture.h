#pragma once
// The whole server on an embedded ERP, spoken to over real HTTP, for the
// pre-registration intake: a client object with every key, posting a body,
// and reading rows back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_sink.h"
#include "integration/erp_workdir.h"
#include "rest/server_class.h"
#include "server/application.h"
#include "server/server_control.h"
#include "support/listener_limits.h"

namespace trelvo::integration::test {

// The embedded ERP's tables the intake writes.
inline constexpr char kPre[] = "VELMORA_VEN_ENTIDADE_PRE_CADASTRO";
inline constexpr char kEmail[] = "VELMORA_VEN_ENTIDADE_PRE_CADASTRO_EMAIL";
inline constexpr char kArq[] = "VELMORA_VEN_ENTIDADE_PRE_CADASTRO_ARQUIVOS";
inline constexpr char kCnaeLink[] = "VELMORA_VEN_CNAE_PRE_CADASTRO";

// A manual client for company 1 with every key filled.
rest::Json clienteManual(const std::string& idTrelvo = "CRM-1");
// The same client in the automatic flow.
rest::Json clienteAutomatico(const std::string& idTrelvo = "CRM-1");

struct Resposta {
  int httpStatus = 0;
  std::string status;
  std::string mensagem;
  std::string body;
  std::string pragma;  // "dssession=<id>": sent back, it reuses the session
};

class PreCadastroHttp : public ::testing::Test {
 protected:
  PreCadastroHttp();
  ~PreCadastroHttp() override;

  // POST /datasnap/rest/TTIntegracao/PreCadastro, on a new session unless
  // `pragma` names one.
  Resposta post(const rest::Json& body, const std::string& pragma = {});
  Resposta post(const std::string& body, const std::string& pragma = {});
  // POST of `body` to another resource of the module.
  Resposta postTo(const std::string& path, const std::string& body, const std::string& pragma = {});
  Resposta postClientes(const std::vector<rest::Json>& clients, const std::string& pragma = {});

  std::string scalar(const std::string& sql) const { return dir_.scalar(sql); }
  int count(const std::string& table, const std::string& where = "1=1") const;
  void sql(const std::string& script) const { dir_.execSql(script); }
  // The log lines added since the fixture started, without their stamps.
  std::vector<std::string> novasLinhas() const;

  ErpWorkDir dir_;
  common::LogSink controlLog_;
  server::Application app_;
  server::ServerControl control_{app_.handler(), controlLog_,
                                 trelvo::testing::testListenerLimits()};
  unsigned short port_ = 0;
  std::size_t linhasAntes_ = 0;
};

}  // namespace trelvo::integration::test
