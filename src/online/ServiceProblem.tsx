// The banner of a panel whose last request to the service failed; an
// expired session offers to sign in again.

export interface ServiceProblemInfo {
  kind: "expired" | "failed";
  message: string;
}

export function ServiceProblem({ problem, onSignIn }: { problem: ServiceProblemInfo; onSignIn(): void }) {
  return (
    <p className="stowbox-problem" role="alert">
      {problem.message}{" "}
      {problem.kind === "expired" && (
        <button type="button" className="btn-link" onClick={onSignIn}>
          Sign in
        </button>
      )}
    </p>
  );
}
