// The brand symbol in its dark-theme and light-theme variants; only the one
// matching the theme shows.
function Symbol({ variant }: { variant: "dark" | "light" }) {
  const sheet = variant === "dark" ? "#dce4ed" : "#0d1a2f";
  const fold = variant === "dark" ? "#a8c7e5" : "#385f86";
  return (
    <svg className={`brand-symbol brand-symbol-${variant}`} viewBox="0 0 24 24" aria-hidden="true">
      <path d="M5 3.5h9.5L19 8v12.5H5z" fill="none" stroke={sheet} strokeWidth="1.6" strokeLinejoin="round" />
      <path d="M14.5 3.5V8H19" fill="none" stroke={fold} strokeWidth="1.6" strokeLinejoin="round" />
      <circle cx="11.5" cy="14" r="3.2" fill="none" stroke={fold} strokeWidth="1.6" />
      <path d="M13.6 16.1l2.2 2.2" stroke={fold} strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

export function BrandSymbols() {
  return (
    <>
      <Symbol variant="dark" />
      <Symbol variant="light" />
    </>
  );
}

export function Wordmark() {
  return (
    <div className="studio-wordmark" role="img" aria-label="Quorvane">
      <BrandSymbols />
      <span className="brand-name" aria-hidden="true">
        Quorvane
      </span>
    </div>
  );
}
