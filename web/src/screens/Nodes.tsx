import { useEffect, useMemo, useState } from "preact/hooks";
import type { Servers } from "../state";
import { formatLatency } from "../format";
import type { Translate } from "../i18n";
import { moveFocusInGroup } from "../keyboard";

interface Props {
  t: Translate;
  servers: Servers | null;
  loading: boolean;
  /** A connect or disconnect is running: the node cannot change meanwhile. */
  locked: boolean;
  delays: Record<string, number | null>;
  onSelect: (name: string) => void;
  onTest: (names: string[]) => Promise<void>;
  onRefresh: () => void;
}

/** Names that contain every word of the query, letter case ignored. */
export function filterNodes(names: string[], query: string): string[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return names;
  return names.filter((name) => words.every((w) => name.toLowerCase().includes(w)));
}

export function Nodes({ t, servers, loading, locked, delays, onSelect, onTest, onRefresh }: Props) {
  const [query, setQuery] = useState("");
  const [testing, setTesting] = useState(false);
  const names = servers?.names ?? [];
  const shown = useMemo(() => filterNodes(names, query), [names, query]);
  // No list yet (the core was not running at sign-in): ask again when the screen opens.
  useEffect(() => {
    if (!servers && !loading) onRefresh();
    // Only when the screen opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const testAll = async () => {
    setTesting(true);
    try {
      await onTest(shown);
    } finally {
      setTesting(false);
    }
  };

  return (
    <section class="nodes" aria-labelledby="nodes-title">
      <div class="toolbar">
        <h2 id="nodes-title" class="sr-only">
          {t("nodes.title")}
        </h2>
        <label class="search">
          <span class="sr-only">{t("nodes.search")}</span>
          <input
            id="node-search"
            type="search"
            placeholder={t("nodes.search")}
            value={query}
            onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          />
        </label>
        <button type="button" id="test-all" class="secondary" disabled={testing || shown.length === 0} onClick={testAll}>
          {testing ? t("nodes.testing") : t("nodes.testAll")}
        </button>
        <button type="button" class="secondary icon-only" onClick={onRefresh} aria-label={t("nodes.refresh")} title={t("nodes.refresh")}>
          ↻
        </button>
      </div>
      {loading && !servers && <p class="muted center">{t("nodes.loading")}</p>}
      {!loading && names.length === 0 && <p class="muted center">{t("nodes.empty")}</p>}
      {names.length > 0 && shown.length === 0 && <p class="muted center">{t("nodes.noMatch")}</p>}
      <ul class="node-list" id="node-list" role="radiogroup" aria-label={t("nodes.title")} onKeyDown={moveFocusInGroup}>
        {shown.map((name) => {
          const selected = servers?.now === name;
          const delay = delays[name];
          const delayText = delay === undefined ? "" : delay === null ? t("nodes.timeout") : formatLatency(delay);
          const delayClass = delay === null ? "bad" : delay === undefined ? "" : delay < 300 ? "good" : "slow";
          return (
            <li key={name}>
              <button
                type="button"
                role="radio"
                aria-checked={selected}
                class={`node${selected ? " node-selected" : ""}`}
                data-node={name}
                disabled={locked}
                onClick={() => !selected && onSelect(name)}
              >
                <span class="node-name ellipsis">{name}</span>
                <span class="node-type">{servers?.types[name] ?? ""}</span>
                <span class={`node-delay ${delayClass}`} data-delay={delay ?? ""}>
                  {delayText}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
