#pragma once

// The handler of each remote method (one per row of the method table).

#include "MethodSupport.h"

namespace server::handlers {

QJsonValue Nothing(MethodCall& call); // the server module's life is the server's own
QJsonValue Login(MethodCall& call);
QJsonValue Projetos(MethodCall& call);
QJsonValue Fotos360(MethodCall& call);
QJsonValue Lotes(MethodCall& call);
QJsonValue LotesWkt(MethodCall& call);
QJsonValue LotesNoGeom(MethodCall& call);
QJsonValue Foto360Local(MethodCall& call);
QJsonValue ObsLotes(MethodCall& call);
QJsonValue CompLotes(MethodCall& call);
QJsonValue ImagemCortada(MethodCall& call);
QJsonValue ListaImagens(MethodCall& call);
QJsonValue SubirImagem(MethodCall& call);
QJsonValue ExcluirImagem(MethodCall& call);
QJsonValue AlterarStatus(MethodCall& call);

} // namespace server::handlers
