// ApiError: every REST failure, with the HTTP status (0 when no response arrived), a short code
// and a message meant for people.

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
  }
}

export const TRANSIENT_CODES = Object.freeze(['offline', 'timeout', 'network', 'rate_limited', 'server_error', 'queue_full']);

// One code for decisions: server_error for status 500 and up, else the error's code, else unknown.
export function errorCode(error) {
  const status = error && typeof error.status === 'number' ? error.status : 0;
  if (status >= 500) return 'server_error';
  const code = error && typeof error.code === 'string' ? error.code : '';
  return code || 'unknown';
}

export function isTransient(error) {
  return TRANSIENT_CODES.includes(errorCode(error));
}

export function networkError(origin) {
  return new ApiError(0, 'network', `can't reach ${origin}. check the address and your connection`);
}

export function cancelledError() {
  return new ApiError(0, 'cancelled', 'upload cancelled');
}
