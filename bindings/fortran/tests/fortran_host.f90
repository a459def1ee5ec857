! A host written in Fortran: writes the file of two subcases that the C
! host and the ctypes test write too, then checks that failures come back
! through stat. The C++ reader checks the file (check_two_subcases).
!
!   fortran_host OUT.kts
!   fortran_host --stop PATH    opens PATH without stat: a failure stops
program fortran_host
  use kts_io
  implicit none
  type(kts_writer) :: w, other
  character(len=4096) :: path
  real(c_double) :: displacement(2, 3), temperature(1, 2), none(0)
  integer :: stat, failures

  failures = 0
  if (command_argument_count() < 1) then
    write (*, '(a)') 'usage: fortran_host OUT.kts'
    stop 2
  end if
  call get_command_argument(1, path)
  if (path == '--stop') then
    call get_command_argument(2, path)
    call kts_open(w, path)
    write (*, '(a)') 'fortran_host: kts_open did not stop'
    stop 0
  end if

  ! Row i of the matrix is displacement(i, :).
  displacement(1, :) = [1.5_c_double, -2.0_c_double, 3.25_c_double]
  displacement(2, :) = [4.0_c_double, 1e-300_c_double, -0.0_c_double]
  temperature(1, :) = [293.15_c_double, 300.5_c_double]

  ! path carries the blanks of its declared length: they are trimmed.
  call kts_open(w, path)
  call kts_create_subcase(w, 'Load 1   ')
  call kts_create_subcase(w, 'Load 2')
  call kts_write(w, 'Displacement', 'Node 1', 'X', displacement)
  call kts_write(w, 'Time', 'Time', 'Time', &
                 [0.0_c_double, 0.25_c_double, 0.5_c_double, 0.75_c_double, 1.0_c_double])
  call kts_close_subcase(w)
  call kts_write(w, 'Temperature', 'Node 1', 'T', temperature)
  call kts_write(w, 'Temperature', 'Node 2', 'T', none)
  call kts_write(w, 'Stress', 'Element 7', 'Sxx', [1.0_c_double / 3.0_c_double], stat)
  call expect(stat == KTS_OK, 'write with stat')
  call kts_close(w, stat)
  call expect(stat == KTS_OK, 'close')

  ! Failures with stat present: codes and the message, no stop.
  call kts_open(other, trim(path) // '.missing/sub/out.kts', stat)
  call expect(stat == KTS_E_OPEN, 'open in a missing folder')
  call expect(index(kts_error_message(), 'Could not open output file') == 1, 'message')
  call kts_create_subcase(other, 'Load', stat)
  call expect(stat == KTS_E_ARGUMENT, 'subcase on a writer not open')
  call kts_open(w, trim(path) // '.second', stat)
  call expect(stat == KTS_OK, 'second open')
  call kts_open(other, trim(path) // '.third', stat)
  call expect(stat == KTS_E_BUSY, 'busy')
  call kts_write(w, 'Blank', '   ', 'X', [1.0_c_double], stat)
  call expect(stat == KTS_E_ARGUMENT, 'a name of blanks')
  call kts_close(w, stat)
  call expect(stat == KTS_OK, 'close of the second writer')
  open (newunit=stat, file=trim(path) // '.second')
  close (stat, status='delete')

  if (failures /= 0) stop 1
  write (*, '(a)') 'fortran_host: ok'

contains

  subroutine expect(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      write (*, '(a)') 'fortran_host: ' // what // ' failed: ' // kts_error_message()
      failures = failures + 1
    end if
  end subroutine expect

end program fortran_host
