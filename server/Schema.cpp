// The database schema of the application server.

#include "ServerMethods.h"

namespace server {

// Creates every table and the index only when it is missing, so the call changes nothing on a
// database that already has them. Both the server methods' constructor and seeding call it, and it
// can run on each start.
void TServerMethods2::CreateSchema(Database& db)
{
    // Parcels (lotes) are numbered within their project, so their key is (projeto_id, id), and the
    // images name a parcel by that same pair. Observation texts are unique per project.
    // imagens_removidas lists files that are waiting to be deleted from disk.
    db.ExecScript(R"sql(
CREATE TABLE IF NOT EXISTS usuarios(
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE,
    senha_hash TEXT NOT NULL,
    tipousuario INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS projetos(
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE,
    os TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS obs_lotes(
    id INTEGER PRIMARY KEY,
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    obs TEXT NOT NULL,
    UNIQUE(projeto_id, obs));
CREATE TABLE IF NOT EXISTS lotes(
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    id INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT '',
    obs_id INTEGER REFERENCES obs_lotes(id),
    anel TEXT,
    alterado_por INTEGER REFERENCES usuarios(id),
    alterado_em TEXT,
    PRIMARY KEY(projeto_id, id));
CREATE TABLE IF NOT EXISTS fotos360(
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    frame TEXT NOT NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    PRIMARY KEY(projeto_id, frame));
CREATE TABLE IF NOT EXISTS imagens_cortadas(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    projeto_id INTEGER NOT NULL REFERENCES projetos(id),
    lote_id INTEGER NOT NULL,
    usuario_id INTEGER NOT NULL REFERENCES usuarios(id),
    nome_foto TEXT NOT NULL,
    diretorio TEXT NOT NULL,
    arquivo TEXT NOT NULL UNIQUE,
    dthr TEXT NOT NULL);
-- Files of replaced or deleted images, removed once their change is committed.
CREATE TABLE IF NOT EXISTS imagens_removidas(
    arquivo TEXT PRIMARY KEY);
-- Sessions by the digest of their token (the token itself is never stored).
CREATE TABLE IF NOT EXISTS sessoes(
    digest TEXT PRIMARY KEY,
    usuario_id INTEGER NOT NULL REFERENCES usuarios(id),
    ultimo_uso INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS imagens_por_lote ON imagens_cortadas(projeto_id, lote_id);
)sql");
}

} // namespace server
